#!/bin/sh
# Installs a built tree into a fresh prefix and checks that vandrel-serve and
# its systemd unit land there, that the unit starts the installed program,
# keeps its hardening, and passes systemd-analyze where that is at hand.
set -eu
. "$(dirname "$0")/prefix.sh"

[ -x "$prefix/bin/vandrel-serve" ] || complain "bin/vandrel-serve missing or not executable"
"$prefix/bin/vandrel-serve" --version | grep -q '^vandrel-serve ' || complain "the installed vandrel-serve does not run"

unit="$prefix/lib/systemd/system/vandrel-serve.service"
if [ -f "$unit" ]; then
    grep -q '^ExecStart=/.*/bin/vandrel-serve --listen ' "$unit" || complain "the unit does not start vandrel-serve"
    for key in DynamicUser=yes NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes \
        'RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6' 'CapabilityBoundingSet=' 'WantedBy=multi-user.target'; do
        grep -qx "$key" "$unit" || complain "the unit lacks $key"
    done
    if command -v systemd-analyze >/dev/null 2>&1; then
        # The unit names the program under the prefix it was built for; point
        # it at this one, which systemd-analyze checks exists.
        sed "s|^ExecStart=[^ ]*|ExecStart=$prefix/bin/vandrel-serve|" "$unit" >"$work/vandrel-serve.service"
        systemd-analyze verify --man=no "$work/vandrel-serve.service" || complain "systemd-analyze rejects the unit"
    fi
else
    complain "lib/systemd/system/vandrel-serve.service missing"
fi

finish "vandrel-serve and its systemd unit installed under the prefix"
