#include "services/heat_control_wiring.h"

#include "core/gpio.h"
#include "core/heat_control.h"
#include "params/product_filter.h"
#include "params/product_info.h"
#include "services/event_ring.h"

namespace zeq {

void wireHeatControl() {
  HeatEffects effects;
  effects.recordEvent = [](uint32_t event, int value, const char* text) {
    return recordEvent(notifyEventSink.load(), event, value, text) == 1;
  };
  effects.postNotify = [](uint32_t event, int value) { postNotify(event, value); };
  // GpioDevice::setFan acts on the 20-port product only.
  effects.setFan = [](int on) { gpioDevice().setFan(on); };
  // The status display's "E6" joins here with the display queue.
  HeatControl& control = heatControlState();
  control.setEffects(effects);
  const ProductRow* row = productSensorRow();
  control.setSensors(row != nullptr ? row->sensors : nullptr, productInfo().hw_project == 295);
}

}  // namespace zeq
