# A single-node Slurm cluster for tests, from the distribution's packages.
#
# Everything lives in one folder of the caller's choosing: munge key and
# socket, slurm.conf, controller state, spool, logs. No systemd, no files
# outside that folder, every daemon runs as the calling user, on ports that
# were free when it started. Meant to be sourced:
#
#   . slurm-cluster.sh
#   cluster_start "$dir" || exit 1      # prints the reason when it fails
#   trap cluster_stop EXIT              # stops the daemons by their pids
#   sbatch ...                          # SLURM_CONF is exported
#
# cluster_stop kills only the processes this cluster started: the three
# daemons by the pids recorded at start, and step daemons whose environment
# names this cluster's configuration file.

CLUSTER_DIR=""
CLUSTER_PIDS=()

cluster_log() { echo "cluster: $*" >&2; }

# Ports in use, from the kernel's socket tables (no ss or netstat needed).
cluster_ports_in_use() {
  local f line hex
  for f in /proc/net/tcp /proc/net/tcp6; do
    [ -r "$f" ] || continue
    while read -r _ line _; do
      hex=${line##*:}
      [[ $hex =~ ^[0-9A-Fa-f]{4}$ ]] && printf '%d\n' "0x$hex"
    done < "$f"
  done
}

# A TCP port that nothing listens on or talks from, away from the usual
# ephemeral range; $1 is a port to avoid as well.
cluster_free_port() {
  local used port tries
  used=" $(cluster_ports_in_use | sort -un | tr '\n' ' ') "
  for tries in $(seq 200); do
    port=$((20000 + RANDOM % 12000))
    [ "$port" != "${1:-}" ] || continue
    [[ $used == *" $port "* ]] || { echo "$port"; return 0; }
  done
  return 1
}

# Last lines of every log of the cluster, for a failure message.
cluster_show_logs() {
  local f
  for f in "$CLUSTER_DIR"/log/*; do
    [ -s "$f" ] || continue
    echo "---- ${f##*/} (last lines)" >&2
    tail -n 15 "$f" >&2
  done
}

cluster_fail() {
  cluster_log "cannot start: $*"
  cluster_show_logs
  return 1
}

# $1: pid; true while that process runs (a zombie counts as gone).
cluster_alive() {
  local state
  [ -r "/proc/$1/stat" ] || return 1
  state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# $1: seconds, then a command; true as soon as the command succeeds.
cluster_wait_for() {
  local limit=$(( $1 * 10 )) i
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# True when the socket $2 exists or when process $1 has ended (then the
# caller's next check fails with the daemon's log).
cluster_socket_or_exit() {
  [ -S "$2" ] || ! cluster_alive "$1"
}

cluster_node_idle() {
  [ "$(sinfo -h -n "$CLUSTER_NODE" -o %T 2>/dev/null)" = idle ]
}

# $1: the folder (created if missing; must be empty). Starts munged,
# slurmctld and slurmd, waits until the node is idle. Exports SLURM_CONF.
cluster_start() {
  CLUSTER_DIR=$1
  local d=$CLUSTER_DIR user host ctld_port node_port layout bin
  for bin in munged mungekey slurmctld slurmd sbatch squeue sinfo scontrol scancel; do
    command -v "$bin" >/dev/null || { cluster_fail "$bin not found (scripts/install-deps installs it)"; return 1; }
  done
  user=$(id -un)
  host=$(hostname -s)
  CLUSTER_NODE=$host
  mkdir -p "$d"/{munge,run,state,spool,log} || { cluster_fail "cannot create $d"; return 1; }
  # munged wants its socket reachable by everyone (every folder above it
  # searchable) and its key private.
  chmod 755 "$d" "$d/run"
  chmod 700 "$d/munge"
  local up
  up=$(cd "$d" && pwd -P)
  while [ "$up" != / ]; do
    up=$(dirname "$up")
    [ "$(( 0$(stat -c %a "$up") & 1 ))" = 1 ] \
      || { cluster_fail "munged needs every folder above its socket searchable by all; $up is not"; return 1; }
  done

  mungekey --create --keyfile="$d/munge/munge.key" 2>"$d/log/mungekey.err" \
    || { cluster_fail "mungekey: $(cat "$d/log/mungekey.err")"; return 1; }
  munged --foreground --socket="$d/run/munge.socket" --key-file="$d/munge/munge.key" \
    --pid-file="$d/run/munged.pid" --log-file="$d/log/munged.log" \
    --seed-file="$d/munge/munged.seed" >"$d/log/munged.out" 2>&1 &
  CLUSTER_PIDS+=($!)
  cluster_wait_for 10 cluster_socket_or_exit "$!" "$d/run/munge.socket" \
    || { cluster_fail "munged did not create its socket"; return 1; }
  cluster_wait_for 5 bash -c "munge -S '$d/run/munge.socket' -n | unmunge -S '$d/run/munge.socket' >/dev/null" \
    || { cluster_fail "munge credentials do not round-trip"; return 1; }

  ctld_port=$(cluster_free_port) && node_port=$(cluster_free_port "$ctld_port") \
    || { cluster_fail "no free TCP port found"; return 1; }
  # The node as slurmd sees this machine: CPUs, boards, sockets, cores, threads.
  layout=$(slurmd -C 2>/dev/null | head -n 1 | tr ' ' '\n' \
           | grep -E '^(CPUs|Boards|SocketsPerBoard|CoresPerSocket|ThreadsPerCore)=' | tr '\n' ' ')
  [ -n "$layout" ] || layout="CPUs=$(nproc)"
  : >"$d/plugstack.conf"
  cat >"$d/slurm.conf" <<EOF
ClusterName=rvftest
SlurmctldHost=$host(127.0.0.1)
SlurmUser=$user
SlurmdUser=$user
SlurmctldPort=$ctld_port
SlurmdPort=$node_port
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$d/run/munge.socket
StateSaveLocation=$d/state
SlurmdSpoolDir=$d/spool
SlurmctldPidFile=$d/run/slurmctld.pid
SlurmdPidFile=$d/run/slurmd.pid
SlurmctldLogFile=$d/log/slurmctld.log
SlurmdLogFile=$d/log/slurmd.log
PlugStackConfig=$d/plugstack.conf
MailProg=/bin/true
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
KillWait=5
NodeName=$host NodeAddr=127.0.0.1 $layout State=UNKNOWN
PartitionName=main Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
  export SLURM_CONF=$d/slurm.conf

  slurmctld -D -i -f "$SLURM_CONF" >"$d/log/slurmctld.out" 2>&1 &
  CLUSTER_PIDS+=($!)
  cluster_wait_for 20 bash -c "scontrol ping | grep -q 'is UP'" \
    || { cluster_fail "slurmctld does not answer on port $ctld_port"; return 1; }
  slurmd -D -N "$host" -f "$SLURM_CONF" >"$d/log/slurmd.out" 2>&1 &
  CLUSTER_PIDS+=($!)
  cluster_wait_for 30 cluster_node_idle \
    || { cluster_fail "node $host did not become idle: $(sinfo -h -o '%T %E' 2>&1)"; return 1; }
  return 0
}

# Waits until none of the given jobs is pending or running; $1 seconds at most.
cluster_wait_jobs() {
  local limit=$1
  shift
  local ids
  ids=$(IFS=,; echo "$*")
  cluster_wait_for "$limit" bash -c "[ -z \"\$(squeue -h -j '$ids' -t PD,R,CG,CF -o %i 2>/dev/null)\" ]"
}

# Pids of this cluster's step daemons and jobs. They leave slurmd's process
# tree, but carry this cluster's configuration path in their environment.
cluster_own_processes() {
  local p pid env
  for p in /proc/[0-9]*; do
    pid=${p#/proc/}
    [ "$pid" != $$ ] && [ "$pid" != "$BASHPID" ] || continue
    env=$(tr '\0' '\n' 2>/dev/null <"$p/environ") || continue
    grep -qxF "SLURM_CONF=$CLUSTER_DIR/slurm.conf" <<<"$env" || continue
    if [ "$(cat "$p/comm" 2>/dev/null)" = slurmstepd ] || grep -q '^SLURM_JOB_ID=' <<<"$env"; then
      echo "$pid"
    fi
  done
}

# $1: signal; then pids. Sends it and waits up to 5 s for them to end.
cluster_signal_and_wait() {
  local signal=$1 pid i
  shift
  for pid in "$@"; do kill "-$signal" "$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    for ((i = 0; i < 50; i++)); do
      cluster_alive "$pid" || break
      sleep 0.1
    done
  done
}

# Stops whatever cluster_start started, by pid. Safe to call more than once
# and after a failed start.
cluster_stop() {
  [ -n "$CLUSTER_DIR" ] || return 0
  local pid left=() round
  if [ ${#CLUSTER_PIDS[@]} -gt 1 ] && cluster_alive "${CLUSTER_PIDS[1]}"; then
    scancel --quiet --user="$(id -un)" 2>/dev/null || true
  fi
  # Jobs and step daemons first (a step daemon that has just finished its
  # job may still be on its way out), then the daemons in reverse order.
  for round in TERM KILL; do
    mapfile -t left < <(cluster_own_processes)
    [ ${#left[@]} -eq 0 ] || cluster_signal_and_wait "$round" "${left[@]}"
  done
  for ((round = ${#CLUSTER_PIDS[@]} - 1; round >= 0; round--)); do
    pid=${CLUSTER_PIDS[round]}
    cluster_signal_and_wait TERM "$pid"
    cluster_alive "$pid" && cluster_signal_and_wait KILL "$pid"
    wait "$pid" 2>/dev/null || true
  done
  CLUSTER_PIDS=()
  CLUSTER_DIR=""
}
