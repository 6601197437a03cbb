// Connects the parameter store to the core at start-up: the writer of the
// parameter files and what the firmware update needs of the parameters. The effects of a commit are rows their owners register
// (core/commit_effect.h) from their own wiring.
#ifndef ZEQ_PARAMS_PARAMS_WIRING_H_
#define ZEQ_PARAMS_PARAMS_WIRING_H_

namespace zeq {

// Before the parameter file is loaded: saves write "/etc/params.dat" and its
// masked twin. Also what the board's tasks store: the status display's
// queue (`disp_erVals`), the button count (`button_cnt`) and the long
// press's factory reset.
void wireParamStore();

// What a firmware update checks and does from the parameters' side: the
// product and revision an image must name, the running version, and the
// copy of the parameter file mailed before the flash is written
// (`notibup_1`/`notibup_2`; masked unless `bup_pwds`). Called once the
// product record is read.
void wireFirmwareUpdate();

}  // namespace zeq

#endif  // ZEQ_PARAMS_PARAMS_WIRING_H_
