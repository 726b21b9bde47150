#!/bin/sh
# Installs a built tree into a fresh prefix and checks that vandrel-check's
# systemd service and timer land there, that the service runs one pass of the
# installed program into the history, keeps the judge's hardening, and that
# both pass systemd-analyze where that is at hand.
set -eu
. "$(dirname "$0")/prefix.sh"

service="$prefix/lib/systemd/system/vandrel-check.service"
timer="$prefix/lib/systemd/system/vandrel-check.timer"
[ -f "$service" ] || complain "lib/systemd/system/vandrel-check.service missing"
[ -f "$timer" ] || complain "lib/systemd/system/vandrel-check.timer missing"
if [ -f "$service" ] && [ -f "$timer" ]; then
    grep -q '^ExecStart=/.*/bin/vandrel-check .*--history ' "$service" || complain "the service does not record a history"
    grep -q -- '--watch' "$service" && complain "the one-shot service must run one pass, not --watch"
    for key in Type=oneshot SuccessExitStatus=143 DynamicUser=yes NoNewPrivileges=yes ProtectSystem=strict \
        ProtectHome=yes PrivateTmp=yes PrivateDevices=yes CapabilityBoundingSet= UMask=0077 StateDirectory=vandrel \
        'SystemCallFilter=@system-service'; do
        grep -qx "$key" "$service" || complain "the service lacks $key"
    done
    for key in OnUnitActiveSec=1h 'WantedBy=timers.target'; do
        grep -qx "$key" "$timer" || complain "the timer lacks $key"
    done
    if command -v systemd-analyze >/dev/null 2>&1; then
        # The units name the program under the prefix they were built for;
        # point them at this one, which systemd-analyze checks exists. The
        # environment file is the administrator's to write.
        sed -e "s|^ExecStart=[^ ]*|ExecStart=$prefix/bin/vandrel-check|" -e 's|^EnvironmentFile=|EnvironmentFile=-|' \
            "$service" >"$work/vandrel-check.service"
        cp "$timer" "$work/vandrel-check.timer"
        systemd-analyze verify --man=no "$work/vandrel-check.service" "$work/vandrel-check.timer" \
            || complain "systemd-analyze rejects the units"
    fi
fi

finish "vandrel-check's systemd service and timer installed under the prefix"
