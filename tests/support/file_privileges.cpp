/*
 * Takes the capabilities that let root ignore file modes out of the effective set, remembers which
 * were held, and puts back just those at destruction.
 */
#include "file_privileges.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quietlume::test {

namespace {

constexpr unsigned kFilePrivileges = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

struct Capabilities {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};

    bool read() { return ::syscall(SYS_capget, &header, data) == 0; }
    bool write() { return ::syscall(SYS_capset, &header, data) == 0; }
};

}  // namespace

WithoutFilePrivileges::WithoutFilePrivileges()
{
    Capabilities caps;
    if (!caps.read()) return;
    const unsigned held = caps.data[0].effective & kFilePrivileges;
    // The permitted set keeps the bits, which is what lets the destructor raise them again.
    caps.data[0].effective &= ~kFilePrivileges;
    // Stays 0 when nothing was held or the kernel refused, and the destructor then does nothing.
    if (held != 0 && caps.write()) m_dropped = held;
}

WithoutFilePrivileges::~WithoutFilePrivileges()
{
    Capabilities caps;
    if (m_dropped == 0 || !caps.read()) return;
    caps.data[0].effective |= m_dropped;
    caps.write();
}

}  // namespace quietlume::test
