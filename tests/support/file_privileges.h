#pragma once

// Root opens any file whatever its mode, so a test that needs a refused open (an
// unreadable file, a folder it may not write into) runs that part without the
// two capabilities that allow it. For other users this changes nothing. The
// capabilities are per thread: the calling thread only, until destruction.

namespace quietlume::test {

class WithoutFilePrivileges {
public:
    WithoutFilePrivileges();
    ~WithoutFilePrivileges();
    WithoutFilePrivileges(const WithoutFilePrivileges &) = delete;
    WithoutFilePrivileges &operator=(const WithoutFilePrivileges &) = delete;

private:
    unsigned m_dropped = 0;
};

}  // namespace quietlume::test
