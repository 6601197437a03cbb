// Small file helpers: numbers and lines of sysfs and procfs files, a text
// file written in one go, the size and date of a file, anonymous temporary
// files and the blocking mode of descriptors.
//
// Paths are taken as given: callers pass boardPath() of their fixed paths.
#ifndef ZEQ_CORE_SMALL_FILES_H_
#define ZEQ_CORE_SMALL_FILES_H_

#include <stddef.h>

namespace zeq {

// Reads at most 128 bytes of |path|, drops one trailing newline and converts
// the number (base 16 when |hex|, else 10) into |out|. 1 when at least one
// byte was read, else 0 (|out| unchanged).
int readIntFile(int* out, const char* path, bool hex);
int readNumberFile(int* out, const char* path, bool hex);  // the same
// 0 for a null |path|, else readIntFile.
int readIntFileOpt(int* out, const char* path, bool hex);

// Reads up to |size| bytes of |path| (opened non-blocking) and ends the text
// at the first newline or at the last byte of |dest|. 1 when something was
// read.
int readFirstLine(char* dest, size_t size, const char* path);

// The last line of the open file |fd| among its last |size| bytes: 1 with
// the line in |dest| (empty when the file ends with a newline), 0 when the
// file is shorter than |size|, holds no newline there, or the line has fewer
// than two characters.
int readLastLine(int fd, char* dest, size_t size);

// Reads the text file line by line until its end or until both limits
// (-1 = none) are reached, discarding the lines; 0 in every case.
int dumpFile(const char* path, int maxLines, int maxLines2);

// Writes |text| as the whole content of |path|: 1, or 0 after perror(path).
int writeTextFile(const char* path, const char* text);

// Flushes the content of the file |path| to the disk: 1, or 0 when it cannot
// be opened or the flush fails. A file that is to replace another by a
// rename goes through this first, or a power loss may leave it empty under
// its new name.
int syncFileContent(const char* path);
// Flushes the directory that holds |path| (its entries: renames, creations,
// removals): 1, or 0.
int syncDirectoryOf(const char* path);

// The CPU clock in MHz from cpufreq, else from the "BogoMIPS" line of
// "/proc/cpuinfo"; 0 when neither is found.
int cpuMhz();

// An anonymous temporary file under "/tmp": the descriptor, or -1.
int openTempFile();

// -1 when |path| does not exist, 1 for a directory, else the size in bytes.
// |timeText| (when given) receives the modification time as
// "%Y-%m-%d %H:%M"; |archive| (when given) the FAT archive attribute, left
// unchanged when the file system cannot tell.
long fileSize(const char* path, char* timeText = nullptr, size_t timeSize = 0,
              int* archive = nullptr);

// 1 when O_NONBLOCK is clear; 0 when set, for a negative descriptor or when
// the flags cannot be read.
int isBlocking(int fd);
// Sets (|on|) or clears O_NONBLOCK. When the wanted state already holds:
// 1 when clearing, |on| when setting. Otherwise 1 when fcntl succeeded, else
// 0; 0 for a negative descriptor.
int setNonBlocking(int fd, int on);

}  // namespace zeq

#endif  // ZEQ_CORE_SMALL_FILES_H_
