#!/bin/sh
# Lists every #include in src/ that runs from a layer to a layer above it, and
# exits 1 if there is one. The layers, lowest first: support, platform, store,
# remote, (policy, monitor, fleet), consolecore, console (with app). kestrova-admin,
# kestrova-controld and the account database library use support to remote
# only, and nothing includes them.
cd "$(dirname "$0")/../src" || exit 2
rank() {
    case $1 in
    support) echo 0 ;; platform) echo 1 ;; store) echo 2 ;; remote) echo 3 ;;
    policy | monitor | fleet | cli | controld | dblib) echo 4 ;;
    consolecore) echo 5 ;; console | app) echo 6 ;; *) echo 9 ;;
    esac
}
bad=0
for dir in */; do
    dir=${dir%/}
    for target in $(grep -rhoE '#include "[a-z]+/' "$dir" | sed -E 's/#include "([a-z]+)\//\1/' | sort -u); do
        wrong=0
        [ "$(rank "$target")" -gt "$(rank "$dir")" ] && wrong=1
        case $target in cli | controld | app | dblib) [ "$target" != "$dir" ] && wrong=1 ;; esac
        if [ $wrong = 1 ]; then
            grep -rn "#include \"$target/" "$dir"
            bad=1
        fi
    done
done
# Inside the console: the shared widgets, then what the window hands every
# section (console/services), then the sections, then the window shell
# (console/main: the main window, its menus and forms, the program's start).
# A folder includes only folders at its own rank or below, so no section
# reaches into the window; a section gets what it needs through
# ConsoleServices.
console_rank() {
    case $1 in
    widgets) echo 0 ;; services) echo 1 ;; main) echo 3 ;; *) echo 2 ;;
    esac
}
for dir in console/*/; do
    dir=${dir%/}
    from=${dir#console/}
    for target in $(grep -rhoE '#include "console/[a-z]+/' "$dir" | sed -E 's|#include "console/([a-z]+)/|\1|' | sort -u); do
        if [ "$(console_rank "$target")" -gt "$(console_rank "$from")" ]; then
            grep -rn "#include \"console/$target/" "$dir"
            echo "$dir: includes console/$target, which stands above it" >&2
            bad=1
        fi
    done
done
# One configuration writer: outside store/ and support/ a whole file is
# replaced only through store/files/ConfigWriter, which locks, checks, writes
# and journals in one place. The files listed here replace files the
# administrator names outside any installation (exports, downloads), keep
# the administrator's own files (the server list and what its overview saw
# last, in the user's configuration directory), or run their write inside a
# ConfigWriter change (the link's confined file write).
direct_ok="remote/client/RemoteFiles.cpp remote/server/FileServer.cpp
monitor/stats/UserStatistics.cpp cli/MonitorCommands.cpp cli/FilterCommands.cpp
console/monitor/TStatisticsForm.cpp console/monitor/TStatForm.cpp
console/filters/TContentFilterForm.cpp fleet/ServerList.cpp fleet/HealthProbe.cpp"
for file in $(grep -rlE '(^|[^A-Za-z_])WriteFileReplacing\(' --include='*.cpp' --include='*.h' . |
    sed 's|^\./||' | grep -vE '^(store|support)/'); do
    case " $(echo $direct_ok) " in
    *" $file "*) ;;
    *)
        grep -nE '(^|[^A-Za-z_])WriteFileReplacing\(' "$file" | sed "s|^|$file:|"
        echo "$file: replaces a file directly; write configuration files through store/files/ConfigWriter" >&2
        bad=1
        ;;
    esac
done
# The change journal is written by the configuration writer alone: outside
# store/ nothing appends an entry, opens a batch or records files itself, so
# no change can reach the history but through ConfigWriter (and its
# Transaction), with the actor its caller passed in.
for file in $(grep -rlE '(^|[^A-Za-z_])(Journal(Change|RecordChange|Event)\(|JournalBatch|FileChangeRecorder)' \
    --include='*.cpp' --include='*.h' . | sed 's|^\./||' | grep -vE '^store/'); do
    grep -nE '(^|[^A-Za-z_])(Journal(Change|RecordChange|Event)\(|JournalBatch|FileChangeRecorder)' "$file" |
        sed "s|^|$file:|"
    echo "$file: journals by hand; change the installation through store/files/ConfigWriter" >&2
    bad=1
done
[ $bad = 0 ] && echo "includes follow the layers; configuration files are written through ConfigWriter"
exit $bad
