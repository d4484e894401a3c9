#include "base/rng.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qm {

void os_random_bytes(void* buf, std::size_t len) {
    auto* p = static_cast<std::uint8_t*>(buf);
    while (len > 0) {
        // The kernel returns at most 33554431 bytes per call and may return fewer when a signal arrives, so
        // ask again for whatever is still missing.
        ssize_t n = ::getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("getrandom failed: ") + std::strerror(errno));
        }
        if (n == 0) throw std::runtime_error("getrandom returned no bytes");
        p += n;
        len -= static_cast<std::size_t>(n);
    }
}

}  // namespace qm
