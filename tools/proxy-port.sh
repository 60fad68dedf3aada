# Sourced by tools/run and tools/demo: what they need to know about the port
# the proxy listens on, read from /proc (no connection is made to it, so the
# proxy's console and logs stay as they are).

# The port as the proxy reads it, in base 10 whatever zeros lead it (printf and
# the shell's arithmetic would take 018481 for a number of base 8).
decimal_port() {
    digits=${1#"${1%%[!0]*}"}
    echo "${digits:-0}"
}

# The socket inodes that listen on this TCP port of any IPv4 address, or of the
# IPv6 addresses that hold 127.0.0.1's port as well (any address, and 127.0.0.1
# or any address written the IPv4-mapped way). A port that is no number has
# none: the proxy itself says what is wrong with it.
listening_inodes() {
    case "$1" in
        '' | *[!0-9]*) return 0 ;;
    esac
    awk -v port=":$(printf '%04X' "$(decimal_port "$1")")" '
        FNR == 1 { v6 = FILENAME ~ /6$/; next }
        $4 != "0A" || substr($2, length($2) - 4) != port { next }
        v6 {
            address = substr($2, 1, length($2) - 5)
            if (address != "00000000000000000000000000000000" &&
                address != "0000000000000000FFFF00000100007F" &&
                address != "0000000000000000FFFF000000000000") next
        }
        { print $10 }' /proc/net/tcp $( [ -r /proc/net/tcp6 ] && echo /proc/net/tcp6 )
}

port_taken() {
    [ -n "$(listening_inodes "$1")" ]
}

# Waits until process $1 listens on port $2 (status 0), or has ended (status 1).
wait_until_listening() {
    while kill -0 "$1" 2>/dev/null; do
        for inode in $(listening_inodes "$2"); do
            if ls -l "/proc/$1/fd" 2>/dev/null | grep -q "socket:\[$inode\]"; then
                return 0
            fi
        done
        sleep 0.1
    done
    return 1
}

# Whether any TCP socket of this machine, in any state and on any address,
# has this local port: one the proxy could then fail to bind, even with no
# listener on it (the end of a connection, say).
port_used() {
    awk -v port=":$(printf '%04X' "$(decimal_port "$1")")" '
        FNR > 1 && substr($2, length($2) - 4) == port { found = 1; exit }
        END { exit !found }' /proc/net/tcp $( [ -r /proc/net/tcp6 ] && echo /proc/net/tcp6 )
}

# The first port above $1 that no socket uses, if there is one up to 65535.
free_port_above() {
    candidate=$(($(decimal_port "$1") + 1))
    while [ "$candidate" -le 65535 ]; do
        if ! port_used "$candidate"; then
            echo "$candidate"
            return 0
        fi
        candidate=$((candidate + 1))
    done
    return 1
}

# Refuses a port that something already listens on, before anything is started
# or written, suggesting the next free one.
refuse_taken_port() {
    if port_taken "$2"; then
        if free=$(free_port_above "$2"); then
            echo "$1: port $2 of 127.0.0.1 is in use; set VELMORA_PORT to a free port (VELMORA_PORT=$free make $1)" >&2
        else
            echo "$1: port $2 of 127.0.0.1 is in use; set VELMORA_PORT to a free port" >&2
        fi
        exit 1
    fi
}

# Started in the background before the proxy takes this shell's place: prints
# the address to open once process $1 listens on port $2.
announce_when_listening() {
    if wait_until_listening "$1" "$2"; then
        echo "Open http://127.0.0.1:$2/login.php in your browser.$3"
    fi
}
