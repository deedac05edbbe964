// What the host has, as VirtualBox reports it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "checker/check.h"

void ask_virtualbox_for_host(CHECK_OPTIONS& options) {
    if (options.host_memory_mb > 0 && options.host_cpus > 0) return;
    // Only when VirtualBox is installed: a missing VBoxManage is no finding.
    FILE* p = popen("command -v VBoxManage >/dev/null 2>&1 && VBoxManage -q list hostinfo 2>/dev/null", "r");
    if (!p) return;
    char line[512];
    double memory = 0;
    int cpus = 0;
    while (fgets(line, sizeof line, p)) {
        if (!strncmp(line, "Memory size:", 12)) memory = atof(line + 12);
        if (!strncmp(line, "Processor count:", 16)) cpus = atoi(line + 16);
    }
    pclose(p);
    if (options.host_memory_mb <= 0) options.host_memory_mb = memory;
    if (options.host_cpus <= 0) options.host_cpus = cpus;
}
