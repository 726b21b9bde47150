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
    grep -q '^ExecStart=/.*/bin/vandrel-judge --listen ' "$unit" || complain "the unit does not start vandrel-judge"
    for key in DynamicUser=yes NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes \
        'RestrictAddressFamilies=AF_INET AF_INET6' 'WantedBy=multi-user.target'; do
        grep -qx "$key" "$unit" || complain "the unit lacks $key"
    done
    if command -v systemd-analyze >/dev/null 2>&1; then
        # The unit names the program under the prefix it was built for; point
        # it at this one, which systemd-analyze checks exists.
        sed "s|^ExecStart=[^ ]*|ExecStart=$prefix/bin/vandrel-judge|" "$unit" >"$work/vandrel-judge.service"
        systemd-analyze verify --man=no "$work/vandrel-judge.service" || complain "systemd-analyze rejects the unit"
    fi
else
    complain "lib/systemd/system/vandrel-judge.service missing"
fi

finish "judge and its systemd unit installed under the prefix"
