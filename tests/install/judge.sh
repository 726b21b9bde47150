#!/bin/sh
# Installs a built tree into a fresh prefix and checks that vandrel-judge and
# its systemd unit land there, that the unit starts the installed program,
# keeps its hardening, and passes systemd-analyze where that is at hand.
set -eu
. "$(dirname "$0")/prefix.sh"

[ -x "$prefix/bin/vandrel-judge" ] || complain "bin/vandrel-judge missing or not executable"
"$prefix/bin/vandrel-judge" --version | grep -q '^vandrel-judge ' || complain "the installed judge does not run"

unit="$prefix/lib/systemd/system/vandrel-judge.service"
if [ -f "$unit" ]; then
    # The installed program, under this prefix, whatever the build was
    # configured for.
    grep -qx "ExecStart=$prefix/bin/vandrel-judge --listen \\[::\\]:8080" "$unit" \
        || complain "the unit does not start $prefix/bin/vandrel-judge: $(grep '^ExecStart=' "$unit")"
    for key in DynamicUser=yes NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes \
        'RestrictAddressFamilies=AF_INET AF_INET6' 'WantedBy=multi-user.target'; do
        grep -qx "$key" "$unit" || complain "the unit lacks $key"
    done
    if command -v systemd-analyze >/dev/null 2>&1; then
        # As installed, unchanged: systemd-analyze also checks that the
        # program it names exists.
        systemd-analyze verify --man=no "$unit" || complain "systemd-analyze rejects the unit"
    fi
else
    complain "lib/systemd/system/vandrel-judge.service missing"
fi

finish "judge and its systemd unit installed under the prefix"
