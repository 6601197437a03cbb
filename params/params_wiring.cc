#include "params/params_wiring.h"

#include "params/param_file.h"

namespace zeq {

void wireParamStore() { installParamFileSaver(); }

}  // namespace zeq
