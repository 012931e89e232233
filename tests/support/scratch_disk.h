#pragma once

// A small filesystem of the test's own, to fill up: a tmpfs mounted in a private
// mount namespace. A test that needs one starts with
//
//     const auto disk = ScratchDisk::enter();
//     if (!disk) return;
//
// The first call runs the same test again under `unshare` (a user and mount
// namespace, or a mount namespace alone when running as root) and reports that
// run's outcome as its own: passed, failed with the inner output, or skipped with
// the reason (no namespaces allowed here). Inside, enter() mounts the tmpfs and
// returns it. Processes the test starts inherit the namespace and see the mount.

#include <QString>

#include <optional>

namespace quietlume::test {

class ScratchDisk {
public:
    static std::optional<ScratchDisk> enter(int megabytes = 4);

    // The mount point, empty apart from what the test puts there.
    const QString &root() const { return m_root; }
    // Fills the disk with a file of zeros until a write fails for lack of space.
    void fill() const;
    // Removes the filler: the space it took is free again.
    void release() const;

private:
    explicit ScratchDisk(QString root) : m_root(std::move(root)) {}
    QString fillerPath() const;

    QString m_root;
};

}  // namespace quietlume::test
