#include "platform/status.h"

#include <cerrno>

namespace tlm {

ErrorKind ErrorKindOfErrno(int err) {
  switch (err) {
    case 0:
      return ErrorKind::kIo;  // a failure without a reason is still a failure
    case ENOENT:
      return ErrorKind::kNotFound;
    case ENOSPC:
    case EDQUOT:
      return ErrorKind::kNoSpace;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::kRefused;
    default:
      return ErrorKind::kIo;
  }
}

}  // namespace tlm
