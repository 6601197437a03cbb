// Connects the core's heat control to the product and to the units that
// act on overheating: the product's sensor row chosen by the product filter,
// the event ring of the notification task and the fan of the 20-port product.
#ifndef ZEQ_SERVICES_HEAT_CONTROL_WIRING_H_
#define ZEQ_SERVICES_HEAT_CONTROL_WIRING_H_

namespace zeq {

// Start-up calls it once after the product filter and before the USB server
// task, which runs the heat control, starts.
void wireHeatControl();

}  // namespace zeq

#endif  // ZEQ_SERVICES_HEAT_CONTROL_WIRING_H_
