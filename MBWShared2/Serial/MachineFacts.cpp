/*
 * Collects memory, processor count and system names from the C library and Qt into a fresh value
 * on each call.
 */
#include "MBWShared2/Serial/MachineFacts.h"

#include <QSysInfo>

#include <sys/sysinfo.h>
#include <unistd.h>

namespace mbw {

MachineFacts MachineFacts::current() {
    MachineFacts facts;
    struct sysinfo info {};
    // totalram counts units of mem_unit bytes; a failed call leaves the memory at 0.
    if (sysinfo(&info) == 0)
        facts.physicalMemory = quint64(info.totalram) * quint64(info.mem_unit);
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, which becomes 1.
    facts.processorCount = processors > 0 ? int(processors) : 1;
    facts.productName = QSysInfo::prettyProductName();
    facts.kernelVersion = QSysInfo::kernelVersion();
    facts.cpuArchitecture = QSysInfo::currentCpuArchitecture();
    return facts;
}

} // namespace mbw
