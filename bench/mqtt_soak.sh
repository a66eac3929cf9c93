#!/bin/bash
# A long run of `ms42k log --simulate --mqtt` against a local mosquitto that is restarted
# several times; counts rows recorded (the CSV output), rows received by a subscriber, and the
# duplicates a consumer removes by seq.
#   bench/mqtt_soak.sh BUILD_DIR [SECONDS] [RESTARTS]
# The broker keeps its sessions over a restart (persistence in the run's temporary folder), so
# that the subscriber's QoS 1 session holds what is published before it is back.
set -u
build=${1:?build folder}
seconds=${2:-600}
restarts=${3:-3}
tmp=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
topic=soak/meter
cat > "$tmp/broker.conf" <<CONF
user $(id -un)
listener $port 127.0.0.1
allow_anonymous true
persistence true
persistence_location $tmp/
max_queued_messages 0
CONF
broker() { mosquitto -c "$tmp/broker.conf" >> "$tmp/broker.log" 2>&1 & echo $! > "$tmp/broker.pid"; }
broker
sleep 0.5
# The subscriber: a persistent QoS 1 session, started again should it end.
( end=$((SECONDS + seconds + 60))
  while [ $SECONDS -lt $end ]; do
      mosquitto_sub -h 127.0.0.1 -p "$port" -t "$topic" -q 1 -c -i soak-sub >> "$tmp/received.txt" 2>> "$tmp/sub.err" &
      echo $! > "$tmp/sub.pid"
      wait $!
      sleep 0.2
  done ) &
subloop=$!
sleep 1
"$build/ms42k" log --simulate --time "$seconds" --out "$tmp/rows.csv" --mqtt "mqtt://127.0.0.1:$port/$topic" \
    2> "$tmp/logger.err" &
logger=$!
step=$((seconds / (restarts + 1)))
for i in $(seq 1 "$restarts"); do
    sleep "$step"
    kill "$(cat "$tmp/broker.pid")"; wait "$(cat "$tmp/broker.pid")" 2>/dev/null
    echo "broker stopped $(date +%T)" >> "$tmp/events"
    sleep 5
    broker
    echo "broker started $(date +%T)" >> "$tmp/events"
done
wait "$logger"; echo "logger status $?" >> "$tmp/events"
sleep 5
kill "$subloop"; kill "$(cat "$tmp/sub.pid")"
kill "$(cat "$tmp/broker.pid")"
recorded=$(( $(wc -l < "$tmp/rows.csv") - 1 ))
received=$(grep -c '"seq"' "$tmp/received.txt")
unique=$(grep -o '"seq":[0-9]*' "$tmp/received.txt" | sort -u | wc -l)
missing=$(comm -23 <(tail -n +2 "$tmp/rows.csv" | cut -d, -f2 | sort) \
                   <(grep -o '"seq":[0-9]*' "$tmp/received.txt" | cut -d: -f2 | sort -u) | wc -l)
echo "folder $tmp"
cat "$tmp/events"
echo "rows recorded $recorded; messages received $received; distinct seq $unique;" \
     "duplicates removed by seq $((received - unique)); recorded rows never received $missing"
