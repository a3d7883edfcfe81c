#!/usr/bin/env bash
# Applies supabase/schema.sql (twice: it must be re-runnable) to a throw-away PostgreSQL 15 with
# stand-ins for the hosted roles and schemas, runs schema_checks.sql and propietario_checks.sql,
# and races two claims on the last download of a package. The one-file schema must be what
# scripts/schema_from_migrations.sh makes of supabase/migrations/, and the migrations applied one
# by one must give the same catalogue. The server runs as an unprivileged user in a temporary
# directory, on a unix socket only, and is stopped afterwards.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
pg_bin="${VELQUIN_PG_BIN:-/usr/lib/postgresql/15/bin}"
[ -x "$pg_bin/postgres" ] || { echo "PostgreSQL 15 is missing ($pg_bin); run scripts/setup.sh" >&2; exit 1; }

work="$(mktemp -d /tmp/velquin-pg-XXXXXX)"
as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody: "$work"
  as_owner=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
stop() {
  "${as_owner[@]}" "$pg_bin/pg_ctl" -D "$work/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT

"${as_owner[@]}" "$pg_bin/initdb" -D "$work/data" -U postgres --auth=trust -E UTF8 \
  --locale=C.UTF-8 >"$work/initdb.log" 2>&1 || { cat "$work/initdb.log" >&2; exit 1; }
"${as_owner[@]}" "$pg_bin/pg_ctl" -D "$work/data" -l "$work/server.log" -w -t 60 \
  -o "-c listen_addresses= -k $work -c fsync=off" start >/dev/null ||
  { cat "$work/server.log" >&2; exit 1; }

export PGOPTIONS="-c client_min_messages=warning"
sql() { "$pg_bin/psql" -X -q -h "$work" -U postgres -d postgres -v ON_ERROR_STOP=1 "$@"; }

echo "schema.sql is generated from the migrations"
bash "$root/scripts/schema_from_migrations.sh" --check

sql -f "$here/hosted_stand_ins.sql"
sql -f "$root/supabase/schema.sql"
sql -f "$root/supabase/schema.sql"

echo "the migrations one by one give the same catalogue as the one-file schema"
sql -c "create database migraciones"
sql_m() { "$pg_bin/psql" -X -q -h "$work" -U postgres -d migraciones -v ON_ERROR_STOP=1 "$@"; }
# Roles belong to the whole cluster and exist already.
sed '/^create role /d' "$here/hosted_stand_ins.sql" | sql_m
for f in "$root"/supabase/migrations/*.sql; do
  sql_m -1 -f "$f"  # each in a transaction of its own, as `supabase db push` applies them
done
# The dump's \restrict lines carry a random key of their own.
dump() {
  "$pg_bin/pg_dump" -h "$work" -U postgres --schema-only --no-comments "$1" |
    grep -Ev '^\\(un)?restrict '
}
diff -u <(dump postgres) <(dump migraciones) || { echo "FALLO: catálogos distintos" >&2; exit 1; }

sql -f "$here/schema_checks.sql" -o /dev/null
echo "who may do what with rows and objects (row_rules.csv, shared with the local backend's test)"
sql -f "$here/row_rules.sql" -o /dev/null <"$here/row_rules.csv"
sql -f "$here/propietario_checks.sql" -o /dev/null

echo "two claims at once on a limit of 1: exactly one wins"
race_id=12345678-0000-4000-8000-00000000abcd
sql -c "insert into public.archivos_seguros (id, tamano_bytes, creado_en, expira_en)
        values ('$race_id', 28, now(), now() + interval '1 hour')"
# The first claim runs in an open transaction, so the second meets it mid-way.
coproc first { sql -At 2>&1; }
echo "begin; set role anon; select public.reclamar_paquete('$race_id')->>'permitido';" >&"${first[1]}"
read -r -t 60 first_result <&"${first[0]}"
sql -At -c "set role anon; select public.reclamar_paquete('$race_id')->>'permitido'" \
  >"$work/second.out" 2>&1 &
second=$!
# Until the second claim waits on the first's lock, or has already answered.
for _ in $(seq 1 600); do
  waiting="$(sql -At -c "select count(*) from pg_stat_activity where wait_event_type = 'Lock'")"
  [ "$waiting" -gt 0 ] && break
  kill -0 "$second" 2>/dev/null || break
  sleep 0.05
done
echo "commit;" >&"${first[1]}"
wait "$second"
second_result="$(cat "$work/second.out")"
eval "exec ${first[1]}>&-"
echo "first: $first_result, second: $second_result"
[ "$first_result" = "true" ] && [ "$second_result" = "false" ] || { echo "FALLO: carrera" >&2; exit 1; }
count="$(sql -At -c "select descargas_actuales || ':' || estado from public.archivos_seguros where id = '$race_id'")"
[ "$count" = "1:agotado" ] || { echo "FALLO: contador tras la carrera: $count" >&2; exit 1; }
echo "all schema checks passed"
