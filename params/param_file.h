// The parameter files: "/etc/params.dat" holds every stored parameter with
// its real value, one line each (a blank, the name right-aligned to the
// longest stored name, " = ", the value); its twin "/etc/params.hid" has the
// secrets masked as "****". On products with an SD card a save also copies
// the file to "/var/slot1/params.dat". A factory reset removes the main file.
//
// Saving never loses the old settings: every file is written to a temporary
// file beside it, flushed to disk and renamed over the old one only when it
// is complete, under one save lock. The loaders are ParamTable::loadParams,
// ParamTable::loadParamsFd and ParamTable::parseParamsFile (ptable.h).
#ifndef ZEQ_PARAMS_PARAM_FILE_H_
#define ZEQ_PARAMS_PARAM_FILE_H_

#include <functional>
#include <string_view>

#include "core/paths.h"
#include "params/param_file_paths.h"

namespace zeq {

class ParamTable;

// The SD-card state in which the card is mounted and writable.
constexpr int kSdCardWritable = 3;

// Writes |path| (a fixed path, normally kParamsFile) with the real values and
// kParamsMaskedFile masked, then the SD-card copy. 0, or -1 when the files
// cannot be written (the old files then stay as they were).
int saveParamFiles(ParamTable& table, const char* path);

// Writes the SD card's copy kSdParamsFile from the current values, masked
// unless `bup_pwds` is on, as a save does: for the card task when a card
// arrives (the card is removable, so secrets go there only when asked to).
// A card that is not mounted writable is logged and gives 0; -1 when the
// copy cannot be written.
int writeSdCardCopy(ParamTable& table);

// Registers saveParamFiles as the saver of ParamTable::saveParams.
void installParamFileSaver();

// Factory reset: removes kParamsFile (the next start runs on the defaults)
// and, with `autoSync` on a product with an SD card, keeps the card's copy as
// kSdParamsBackup. True when the file is gone (removed or already absent).
// From then on to the end of the run saves write nothing: a form stored or
// a commit made between the reset and the restart would bring the file
// back and undo the reset.
bool resetParams(ParamTable& table);
bool resetParams();
// Whether a reset was made in this run.
bool resetPending();
// Tests only: forgets the reset.
void clearResetPendingForTest();

// What the SD-card and backup units do after a save; each is skipped while
// not registered. The SD-card state itself comes from CommitHooks::sdCardState.
struct ParamFileHooks {
  // Writes the device information file into the card directory.
  std::function<void(const char* dir)> writeDeviceInfoLog;
  // Starts the WebDAV backup of the saved file (`wdav_bupauto`).
  std::function<void()> startWebDavBackup;
};
void updateParamFileHooks(const std::function<void(ParamFileHooks&)>& edit);

// One line of a parameter file split into name and value; false when the line
// carries none (shorter than 4 characters, no name, no '=' behind the name).
// Trailing CR and LF are not part of the line; blanks and tabs around the
// name and the value are dropped.
bool splitParamLine(std::string_view line, std::string_view* name, std::string_view* value);

}  // namespace zeq

#endif  // ZEQ_PARAMS_PARAM_FILE_H_
