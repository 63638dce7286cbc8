#pragma once
// File times as the stored formats hold them, and their Linux counterparts.
//
// A FileTime is the Windows FILETIME: 100-nanosecond intervals since 1601-01-01 UTC. Conversion
// to and from timespec is exact (a timespec whose nanoseconds are a multiple of 100 round-trips).
// Linux cannot set a file's creation time: it is read from statx's birth time where the file
// system reports one, else the last-write time stands in; on apply only the last-access and
// last-write times are set.

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>

#include "platform/file_system.h"
#include "platform/status.h"

namespace tlm {

using FileTime = uint64_t;

FileTime FileTimeFromTimespec(const timespec& ts);
timespec TimespecFromFileTime(FileTime ft);

struct FileTimes {
  FileTime creation = 0;
  FileTime access = 0;
  FileTime write = 0;
};

// Reads the three times of a file (creation from the birth time when available), of a path or
// of an open descriptor, through `fs` (the machine's file system where none is given).
Result<FileTimes> ReadFileTimes(FileSystem& fs, const std::filesystem::path& path);
Result<FileTimes> ReadFileTimes(FileSystem& fs, int fd);
Result<FileTimes> ReadFileTimes(const std::filesystem::path& path);
// The three times in what a statx with STATX_BTIME found.
FileTimes FileTimesFromStatx(const struct statx& sx);

// The times a reproducible build stores: the last-write time, at most `clamp`, in all three
// (the time of the source, as SOURCE_DATE_EPOCH names it; reading a file never changes it).
FileTimes ReproducibleTimes(const FileTimes& times, FileTime clamp);

// Sets last-access and last-write time; the creation time cannot be set on Linux.
Status SetFileTimes(FileSystem& fs, const std::filesystem::path& path, const FileTimes& times);
Status SetFileTimes(FileSystem& fs, int fd, const FileTimes& times);
Status SetFileTimes(const std::filesystem::path& path, const FileTimes& times);
// The same for `name` inside the open folder `dirFd`, not following a link there; `shownPath`
// names it in the message.
Status SetFileTimesAt(FileSystem& fs, int dirFd, const std::string& name,
                      const std::string& shownPath, const FileTimes& times);

}  // namespace tlm
