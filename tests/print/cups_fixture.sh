#!/bin/sh
# A private CUPS scheduler for the print tests, under DIR and on a free loopback port:
#   cups_fixture.sh start DIR   prints CUPS_SERVER (127.0.0.1:PORT) once the three queues stand
#   cups_fixture.sh stop DIR    ends the scheduler it started
# Queues: Tarvik_PDF (cups-pdf into the job owner's ~/PDF, the default), Tarvik_Duplex (a generic PPD with Duplex, printing
# into /dev/null) and Tarvik_Paused (disabled). The machine's own CUPS is left alone: its
# configuration, spool and sockets are never used.
set -eu
export LC_ALL=C LANG=C
action=${1:?start or stop}
dir=${2:?folder}

stop() {
  if [ -f "$dir/cupsd.pid" ]; then
    pid=$(cat "$dir/cupsd.pid")
    kill "$pid" 2>/dev/null || true
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$dir/cupsd.pid"
  fi
}

if [ "$action" = stop ]; then
  stop
  exit 0
fi
[ "$action" = start ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

for tool in cupsd lpadmin lpstat cupsenable cupsdisable; do
  command -v "$tool" >/dev/null 2>&1 || PATH=$PATH:/usr/sbin:/sbin
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed" >&2; exit 3; }
done
[ -x /usr/lib/cups/backend/cups-pdf ] || { echo "the cups-pdf backend is not installed" >&2; exit 3; }

mkdir -p "$dir/etc/ppd" "$dir/etc/ssl" "$dir/spool/tmp" "$dir/cache" "$dir/state/certs" "$dir/log"
# Filters run as lp: they need the spool's temporary folder.
chmod 0755 "$dir" "$dir/spool"
chmod 1777 "$dir/spool/tmp"
# Writes the configuration for a free port, starts the scheduler and waits until it answers;
# fails when it ended (another program took the port meanwhile, say).
start_scheduler() {
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat > "$dir/etc/cups-files.conf" <<CONF
ServerRoot $dir/etc
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
FileDevice Yes
User lp
Group lp
SystemGroup root
CONF
  cat > "$dir/etc/cupsd.conf" <<CONF
LogLevel warn
Listen 127.0.0.1:$port
Browsing No
DefaultAuthType None
WebInterface No
MaxJobs 100
PreserveJobHistory Yes
<Location />
  Order allow,deny
  Allow 127.0.0.1
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow 127.0.0.1
  </Limit>
</Policy>
CONF
  stop
  cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" > "$dir/log/cupsd.out" 2>&1 &
  echo $! > "$dir/cupsd.pid"
  export CUPS_SERVER="127.0.0.1:$port"
  i=0
  # lpstat -r succeeds either way: its words tell.
  until [ "$(lpstat -r 2>/dev/null)" = "scheduler is running" ]; do
    i=$((i + 1))
    if [ $i -gt 150 ] || ! kill -0 "$(cat "$dir/cupsd.pid")" 2>/dev/null; then
      return 1
    fi
    sleep 0.1
  done
}

attempt=1
until start_scheduler; do
  if [ $attempt -ge 3 ]; then
    echo "the scheduler did not start:" >&2
    cat "$dir/log/cupsd.out" "$dir/log/error_log" >&2 2>/dev/null || true
    stop
    exit 3
  fi
  attempt=$((attempt + 1))
done

# lpadmin warns that PPD drivers are deprecated: its text shows only when it fails.
admin() {
  lpadmin "$@" 2>"$dir/log/lpadmin.err" || { cat "$dir/log/lpadmin.err" >&2; stop; exit 1; }
}
pdf_ppd=$(ls /usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd 2>/dev/null || true)
if [ -n "$pdf_ppd" ]; then
  admin -p Tarvik_PDF -E -v cups-pdf:/ -P "$pdf_ppd"
else
  admin -p Tarvik_PDF -E -v cups-pdf:/ -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd
fi
# Poppler's PostScript keeps the fonts' glyph names, so the words survive ghostscript.
admin -p Tarvik_PDF -o pdftops-renderer-default=pdftops
admin -p Tarvik_Duplex -E -v file:///dev/null -m drv:///sample.drv/generic.ppd
admin -p Tarvik_Paused -E -v file:///dev/null -m drv:///sample.drv/generic.ppd
cupsdisable Tarvik_Paused
admin -d Tarvik_PDF
echo "$CUPS_SERVER"
