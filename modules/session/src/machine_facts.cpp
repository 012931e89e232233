/*
 * Reads the processor name from a cpuinfo text and the physical memory size from sysconf. A
 * failure shows as an empty string or as 0, which callers must expect.
 */
#include "quietlume/session/machine_facts.h"

#include <QFile>

#include <unistd.h>

namespace quietlume {

QString cpuBrandString(const QString &cpuinfoPath)
{
    QFile file(cpuinfoPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    // /proc files report a size of 0, so read line by line until the end.
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        const qsizetype colon = line.indexOf(':');
        // The first match is enough, as /proc/cpuinfo repeats the name for each logical processor.
        if (colon > 0 && line.left(colon).trimmed() == "model name")
            return QString::fromUtf8(line.mid(colon + 1).trimmed());
    }
    return {};
}

std::uint64_t physicalMemoryBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

}  // namespace quietlume
