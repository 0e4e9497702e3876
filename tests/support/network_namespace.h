#pragma once
// Tests that send UDP discovery run only inside a network namespace of their
// own: the executable re-runs itself under `unshare -rn` with only loopback
// up (and routes that put multicast and broadcast on it), so no datagram
// ever leaves the machine. Where namespaces are not permitted the re-run is
// skipped and VORN_NETNS_UNAVAILABLE says why.

#include <QtGlobal>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace vorn::test {

inline constexpr char namespaceSetup[] = "ip link set lo up && ip route add 224.0.0.0/4 dev lo src 127.0.0.1"
                                         " && ip route add 255.255.255.255/32 dev lo src 127.0.0.1";

// Call first in main(): returns only when already inside the namespace or
// when none can be made (then VORN_NETNS_UNAVAILABLE is set).
inline void reexecInNetworkNamespace(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet("VORN_NETNS_CHILD"))
        return;
    const std::string probe = std::string("unshare -rn sh -c '") + namespaceSetup + "' >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) {
        setenv("VORN_NETNS_CHILD", "1", 1);
        std::vector<char*> args;
        const std::string script = std::string(namespaceSetup) + " && exec \"$0\" \"$@\"";
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = '\0';
        args.push_back(const_cast<char*>("unshare"));
        args.push_back(const_cast<char*>("-rn"));
        args.push_back(const_cast<char*>("sh"));
        args.push_back(const_cast<char*>("-c"));
        args.push_back(const_cast<char*>(script.c_str()));
        args.push_back(n > 0 ? self : argv[0]);
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("unshare", args.data());
    }
    setenv("VORN_NETNS_UNAVAILABLE", "`unshare -rn` or `ip` failed (user namespaces not permitted?)", 1);
}

} // namespace vorn::test
