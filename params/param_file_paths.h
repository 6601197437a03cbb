// The fixed paths of the parameter files beside the main one, kParamsFile,
// which is the core's (core/paths.h). A header of its own so that the store
// (ptable.cc) can name the masked twin without knowing the file writer.
#ifndef ZEQ_PARAMS_PARAM_FILE_PATHS_H_
#define ZEQ_PARAMS_PARAM_FILE_PATHS_H_

namespace zeq {

constexpr const char kParamsMaskedFile[] = "/etc/params.hid";
constexpr const char kSdParamsFile[] = "/var/slot1/params.dat";
constexpr const char kSdParamsBackup[] = "/var/slot1/params.bup";
constexpr const char kSdCardDir[] = "/var/slot1";

}  // namespace zeq

#endif  // ZEQ_PARAMS_PARAM_FILE_PATHS_H_
