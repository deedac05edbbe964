#!/bin/sh
# The work of the network rows (GUEST_WORK for guest/build.sh): the example count, with the
# network brought up first, a small web server on guest port 80 that answers ANSWER, and
# every change of the link (its carrier) in the log. The agent sources this file.

count=0
ANSWER="hello from the reference guest"

# A DHCP client's events: the lease's address on the interface, its router as the default route.
cat > /tmp/dhcp_event <<'SCRIPT'
#!/bin/sh
case "$1" in
  bound|renew)
    ifconfig "$interface" "$ip" netmask "${subnet:-255.255.255.0}" up
    [ -z "$router" ] || route add default gw "${router%% *}" dev "$interface"
    ;;
esac
SCRIPT
chmod +x /tmp/dhcp_event

network_up() {
  load_module e1000 || { log "network: cannot load the e1000 driver"; return 1; }
  ip link set lo up
  ip link set eth0 up || { log "network: no eth0"; return 1; }
  udhcpc -i eth0 -n -q -t 10 -T 1 -s /tmp/dhcp_event >/dev/null 2>&1 ||
    { log "network: no address by DHCP"; return 1; }
  log "network: eth0 has $(ip -4 addr show eth0 | awk '/inet / { print $2 }')"
  mkdir -p /tmp/www
  echo "$ANSWER" > /tmp/www/index.html
  httpd -p 80 -h /tmp/www && log "network: web server on port 80"
}

# Logs the link's state once, then each change, looking every second.
watch_link() {
  last=
  while :; do
    now=$(cat /sys/class/net/eth0/carrier 2>/dev/null)
    if [ "$now" != "$last" ]; then
      if [ "$now" = 1 ]; then log "network: link up"; else log "network: link down"; fi
      last=$now
    fi
    sleep 1
  done
}

network_up && { watch_link & }

work_step() {
  i=0
  while [ "$i" -lt "$WORK_STEP" ]; do i=$((i + 1)); done
  count=$((count + 1))
  WORK_FRACTION=$(awk -v c="$count" -v n="$WORK_COUNT" 'BEGIN { printf "%.4f", c / n }')
  log "count $count of $WORK_COUNT"
  [ "$count" -lt "$WORK_COUNT" ]
}

work_trickle() { :; }
