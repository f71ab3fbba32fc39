#!/usr/bin/env bash
# Runs a CI job's script in a fresh Debian 12 system, as root there, as a
# CI runner would in a debian:12 container: a copy of a minimal system made
# once with debootstrap, with /proc, a /dev of its own and the host's
# network settings; the job's folder holds the files given. Needs root
# (debootstrap, chroot).
#
#   ci_job_chroot.sh BASE WORK SCRIPT OUT FILE...
#
# BASE: the system to copy, made there first if missing, from the host's
# Debian mirror (KESH_DEBIAN_MIRROR for another); WORK: a new folder for the copy (removed at the
# end); SCRIPT: the job's script, run by bash in the job's folder; OUT: a
# folder that receives the job's folder as the job left it; FILE...: put
# into the job's folder, each as NAME=PATH (NAME may hold a folder).
# The exit status is the script's. The host's downloaded packages are
# linked into the copy's apt cache, so that a package already fetched is
# not fetched again.
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: ci_job_chroot.sh BASE WORK SCRIPT OUT FILE..." >&2; exit 2; }
base=$1 work=$2 script=$3 out=$4
shift 4

# The mirror the host's own list names first.
mirror() {
  local uri
  uri=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
  [ -n "$uri" ] || uri=$(sed -n 's/^deb  *\(\[[^]]*\] *\)\?\([^ ]*\) .*/\2/p' /etc/apt/sources.list 2>/dev/null | head -n 1)
  echo "${uri:-http://deb.debian.org/debian}"
}
exec 9>"$base.lock"
flock 9
if [ ! -x "$base/bin/bash" ]; then
  echo "ci_job_chroot.sh: making a Debian 12 system at $base"
  rm -rf "$base.new"
  debootstrap --variant=minbase bookworm "$base.new" "${KESH_DEBIAN_MIRROR:-$(mirror)}" >"$base.log" 2>&1 ||
    { tail -n 20 "$base.log" >&2; echo "ci_job_chroot.sh: debootstrap failed (see $base.log)" >&2; exit 1; }
  mv "$base.new" "$base"
fi
flock -u 9
root=$work/root
job=/builds/job

# Nothing is removed while anything is still mounted inside the copy: a
# removal would reach through a mount into what it shows.
cleanup() {
  local mount process
  # The job's last processes (a Wine server lingers a few seconds).
  for process in /proc/[0-9]*; do
    [ "$(readlink "$process/root" 2>/dev/null)" = "$root" ] && kill -9 "${process#/proc/}" 2>/dev/null
  done
  for mount in "$root/dev/shm" "$root/dev/pts" "$root/dev" "$root/proc"; do
    if mountpoint -q "$mount"; then umount "$mount" || umount -l "$mount" || true; fi
  done
  if grep -q " $root/" /proc/self/mounts; then
    echo "ci_job_chroot.sh: $root still has mounts; left in place" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

mkdir -p "$work"
cp -a "$base" "$root"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# Links, not copies: the same filesystem holds both, and apt never writes a
# package in place.
cp -l /var/cache/apt/archives/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
mount -t proc proc "$root/proc"
mount -t tmpfs -o mode=755,size=16m dev "$root/dev"
for node in "null c 1 3" "zero c 1 5" "full c 1 7" "random c 1 8" "urandom c 1 9" "tty c 5 0"; do
  read -r name kind major minor <<<"$node"
  mknod -m 666 "$root/dev/$name" "$kind" "$major" "$minor"
done
mkdir "$root/dev/shm" "$root/dev/pts"
mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
ln -s /proc/self/fd "$root/dev/fd"
mkdir -p "$root$job"
cp "$script" "$root$job/.job-script"
for file in "$@"; do
  name=${file%%=*}
  mkdir -p "$(dirname "$root$job/$name")"
  cp "${file#*=}" "$root$job/$name"
done

status=0
chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root /bin/bash -c "cd $job && exec /bin/bash -e .job-script" </dev/null || status=$?
# What the job left, for the caller to read.
rm -f "$root$job/.job-script"
mkdir -p "$out"
cp -a "$root$job/." "$out/"
[ -z "${SUDO_UID:-}" ] || chown -R "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" "$out"
exit "$status"
