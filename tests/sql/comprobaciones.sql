-- Check helpers that the SQL check scripts include with \ir: each psql run is a session of its
-- own, and these live in its temporary schema.

create function pg_temp.comprobar(cierto boolean, que text) returns void language plpgsql as $$
begin
  if cierto is distinct from true then raise exception 'FALLO: %', que; end if;
end $$;

-- Runs `sentencia` as the current role and expects the database to refuse it.
create function pg_temp.rechazada(sentencia text, que text) returns void language plpgsql as $$
begin
  execute sentencia;
  raise exception 'FALLO: aceptado: %', que;
exception when insufficient_privilege then
  null;
end $$;
