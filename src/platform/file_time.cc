/*
 * Translates file times between Linux's seconds-and-nanoseconds form and 100-nanosecond ticks
 * counted from 1601, and reads or sets them through a FileSystem. Reads take one StatTimes call
 * and pass its result to FileTimesFromStatx; writes are first turned into an access/write pair.
 * The FileSystem calls report failure as a negative errno, which becomes a Status whose message
 * names the file where a path is known.
 */
#include "platform/file_time.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_io.h"

namespace tlm {
namespace {

constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
constexpr int64_t kTicksPerSecond = 10000000LL;

FileTime FromStatx(const statx_timestamp& t) {
  timespec ts{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)};
  return FileTimeFromTimespec(ts);
}

// `path` goes to the call and `name` only into the message, since a descriptor brings no path to
// show. rc is a negative errno, so it is negated before use.
Result<FileTimes> FromStatxCall(FileSystem& fs, int fd, const std::string& path,
                                const std::string& name) {
  struct statx sx {};
  if (int rc = fs.StatTimes(fd, path, &sx); rc < 0) {
    return Status::FromErrno(-rc,
                             "无法读取下列文件的时间：\n" + name + "\n" + SystemErrorText(-rc));
  }
  return FileTimesFromStatx(sx);
}

// The order is fixed: access first, then write, as utimensat expects; swapped entries would
// exchange the two times. The creation time is left out.
void ToTimespecs(const FileTimes& times, timespec out[2]) {
  out[0] = TimespecFromFileTime(times.access);
  out[1] = TimespecFromFileTime(times.write);
}

}  // namespace

FileTime FileTimeFromTimespec(const timespec& ts) {
  int64_t seconds = static_cast<int64_t>(ts.tv_sec) + kSecondsFrom1601To1970;
  // Nanoseconds below a whole tick are cut off: 1 s and 250 ns after the start of 1970 gives
  // 116444736010000002, and the last 50 ns are lost.
  return static_cast<FileTime>(seconds * kTicksPerSecond + ts.tv_nsec / 100);
}

timespec TimespecFromFileTime(FileTime ft) {
  // A stored time of 2^63 or more has no signed counterpart; it is clamped to the latest time
  // there is, and the kernel clamps further to what the file system can hold. Refusing it would
  // stop an apply after earlier files were already replaced.
  int64_t ticks = ft > static_cast<FileTime>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(ft);
  // The split is done before the shift to 1970, while ticks is not negative, so rest stays in
  // 0..9999999 and tv_nsec in 0..999999900 even for times before 1970. A value of 5 gives tv_sec
  // -11644473600 and tv_nsec 500.
  int64_t seconds = ticks / kTicksPerSecond;
  int64_t rest = ticks % kTicksPerSecond;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds - kSecondsFrom1601To1970);
  ts.tv_nsec = static_cast<long>(rest * 100);
  return ts;
}

FileTimes FileTimesFromStatx(const struct statx& sx) {
  FileTimes times;
  times.access = FromStatx(sx.stx_atime);
  times.write = FromStatx(sx.stx_mtime);
  // Without the STATX_BTIME bit stx_btime holds no birth time, and a zero there would be converted
  // to 1970 as if it were real.
  times.creation = (sx.stx_mask & STATX_BTIME) ? FromStatx(sx.stx_btime) : times.write;
  return times;
}

Result<FileTimes> ReadFileTimes(FileSystem& fs, const std::filesystem::path& path) {
  return FromStatxCall(fs, -1, path.string(), path.string());
}

Result<FileTimes> ReadFileTimes(FileSystem& fs, int fd) {
  return FromStatxCall(fs, fd, {}, "(fd)");
}

Result<FileTimes> ReadFileTimes(const std::filesystem::path& path) {
  return ReadFileTimes(RealFileSystem(), path);
}

namespace {

Status TimesFailure(const std::string& path, int rc) {
  return Status::FromErrno(-rc, "无法设置下列文件的时间：\n" + path + "\n" + SystemErrorText(-rc));
}

}  // namespace

Status SetFileTimes(FileSystem& fs, const std::filesystem::path& path, const FileTimes& times) {
  timespec ts[2];
  ToTimespecs(times, ts);
  if (int rc = fs.SetTimes(-1, path.string(), ts); rc < 0) return TimesFailure(path.string(), rc);
  return Status::Ok();
}

Status SetFileTimesAt(FileSystem& fs, int dirFd, const std::string& name,
                      const std::string& shownPath, const FileTimes& times) {
  timespec ts[2];
  ToTimespecs(times, ts);
  if (int rc = fs.SetTimesAt(dirFd, name, ts); rc < 0) return TimesFailure(shownPath, rc);
  return Status::Ok();
}

Status SetFileTimes(FileSystem& fs, int fd, const FileTimes& times) {
  timespec ts[2];
  ToTimespecs(times, ts);
  if (int rc = fs.SetTimes(fd, {}, ts); rc < 0) {
    return Status::FromErrno(-rc, std::string("无法设置文件时间：") + SystemErrorText(-rc));
  }
  return Status::Ok();
}

Status SetFileTimes(const std::filesystem::path& path, const FileTimes& times) {
  return SetFileTimes(RealFileSystem(), path, times);
}

FileTimes ReproducibleTimes(const FileTimes& times, FileTime clamp) {
  // With a clamp of 300, a write time of 500 becomes 300 and one of 200 stays 200. The access and
  // creation times passed in have no influence.
  const FileTime write = std::min(times.write, clamp);
  return {write, write, write};
}

}  // namespace tlm
