// zarvo-client: plays the ZARVO client for one task in a slot directory (see README.md).

#include <cstdio>

#include "sim/client/client_session.h"
#include "sim/client/settings.h"

int main(int argc, char** argv) {
    CLIENT_SETTINGS settings;
    std::string error;
    bool help = false;
    if (!parse_command_line(argc, argv, settings, error, help)) {
        if (help) {
            printf("%s", error.c_str());
            return 0;
        }
        fprintf(stderr, "zarvo-client: %s\n%s", error.c_str(), CLIENT_USAGE);
        return 2;
    }
    CLIENT_SESSION session(std::move(settings));
    return session.run();
}
