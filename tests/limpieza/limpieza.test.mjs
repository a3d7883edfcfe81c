// The hosted clean-up job's module (supabase/functions/caducar-paquetes/limpieza.mjs) under
// Node with supabase-js, against the velquin-backend command and its service role key: it
// removes exactly the objects of the packages that are over and says how many.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import readline from "node:readline";
import { createClient } from "@supabase/supabase-js";
import WebSocket from "ws";
import {
  limpiarPaquetes,
  OPCIONES_CLIENTE,
} from "../../supabase/functions/caducar-paquetes/limpieza.mjs";

const PROGRAMA = process.env.VELQUIN_BACKEND_BIN;
const CLAVE = "clave-publica-de-prueba";
const CLAVE_SERVICIO = "clave-de-servicio-de-prueba";
let backend;
let url;
let carpeta;
// Node 20 has no WebSocket of its own, which the client's realtime part insists on.
const OPCIONES = { ...OPCIONES_CLIENTE, realtime: { transport: WebSocket } };

before(async () => {
  assert.ok(PROGRAMA, "VELQUIN_BACKEND_BIN must name the velquin-backend program");
  carpeta = mkdtempSync(path.join(tmpdir(), "velquin-limpieza-"));
  // The sweep runs at start only, so that what is over is left for the job.
  backend = spawn(PROGRAMA, [
    "--port", "0", "--data-dir", path.join(carpeta, "datos"), "--key", CLAVE,
    "--service-key", CLAVE_SERVICIO, "--sweep-interval", "0", "--read-window", "1",
  ], { stdio: ["ignore", "pipe", "inherit"] });
  url = await new Promise((resolver, rechazar) => {
    const lineas = readline.createInterface({ input: backend.stdout });
    let direccion;
    lineas.on("line", (linea) => {
      if (linea.startsWith("SUPABASE_URL=")) direccion = linea.slice(13);
      if (linea.startsWith("SUPABASE_SERVICE_ROLE_KEY=")) resolver(direccion);
    });
    backend.once("exit", (c) => rechazar(new Error(`velquin-backend ended (${c})`)));
  });
  backend.stdout.resume();
});

after(() => {
  backend?.kill("SIGTERM");
  if (carpeta) rmSync(carpeta, { recursive: true, force: true });
});

async function peticion(metodo, ruta, token, cuerpo, tipo = "application/json") {
  const r = await fetch(url + ruta, {
    method: metodo,
    headers: { apikey: CLAVE, Authorization: `Bearer ${token}`, "Content-Type": tipo },
    body: cuerpo === undefined ? undefined : typeof cuerpo === "string" ? cuerpo : JSON.stringify(cuerpo),
  });
  const texto = await r.text();
  return { status: r.status, cuerpo: texto ? JSON.parse(texto) : null };
}

async function usuario(email) {
  const r = await peticion("POST", "/auth/v1/signup", CLAVE, { email, password: "secreto-largo-1" });
  assert.equal(r.status, 200);
  return r.cuerpo.access_token;
}

let siguiente = 0;
const enIso = (segundos) => new Date(Date.now() + segundos * 1000).toISOString();

// Uploads an object and registers its row; the package's ID.
async function enviar(token, { expiraEn = 3600, limite = 1 } = {}) {
  const id = `bbbbbbbb-0000-4000-8000-${String(++siguiente).padStart(12, "0")}`;
  const subida = await peticion("POST", `/storage/v1/object/archivos-cifrados/${id}`, token,
                                "x".repeat(64), "application/octet-stream");
  assert.equal(subida.status, 200);
  const fila = await peticion("POST", "/rest/v1/archivos_seguros", token, {
    id, tamano_bytes: 64, creado_en: enIso(expiraEn - 3600), expira_en: enIso(expiraEn),
    descargas_actuales: 0, limite_descargas: limite, estado: "activo",
  });
  assert.equal(fila.status, 201);
  return id;
}

async function existe(token, id) {
  const r = await fetch(`${url}/storage/v1/object/archivos-cifrados/${id}`, {
    headers: { apikey: CLAVE, Authorization: `Bearer ${token}` },
  });
  await r.arrayBuffer();
  return r.status === 200;
}

const reclamar = (id) => peticion("POST", "/rest/v1/rpc/reclamar_paquete", CLAVE, { p_id: id });

test("removes exactly the objects of the packages that are over and says how many", async () => {
  const ana = await usuario("ana@example.com");
  const eva = await usuario("eva@example.com");
  const caducado = await enviar(ana, { expiraEn: -1 });
  const revocado = await enviar(ana);
  const descargado = await enviar(ana);
  const vivo = await enviar(ana);
  const conDescargas = await enviar(ana, { limite: 3 });
  const deEva = await enviar(eva, { expiraEn: -60 });

  assert.deepEqual((await peticion("POST", "/rest/v1/rpc/revocar_paquete", ana, { p_id: revocado })).cuerpo,
                   { revocado: true });
  const reclamo = await reclamar(descargado);
  assert.equal(reclamo.cuerpo.permitido, true);
  assert.equal((await reclamar(conDescargas)).cuerpo.permitido, true);
  // The used-up package is over once its one-second read window has closed.
  const cierre = Date.parse(reclamo.cuerpo.lectura_hasta);
  while (Date.now() <= cierre) await new Promise((r) => setTimeout(r, 50));

  const lineas = [];
  const servicio = createClient(url, CLAVE_SERVICIO, OPCIONES);
  const resultado = await limpiarPaquetes(servicio, { registrar: (l) => lineas.push(l) });
  assert.deepEqual(resultado, { terminados: 4, eliminados: 4 });
  assert.equal(lineas.length, 1);
  assert.match(lineas[0], /\b4 objeto\(s\) eliminado\(s\)/);

  for (const id of [caducado, revocado, descargado]) assert.equal(await existe(ana, id), false, id);
  assert.equal(await existe(eva, deEva), false);
  assert.equal(await existe(ana, vivo), true, "a live package keeps its object");
  assert.equal(await existe(ana, conDescargas), true, "downloads left keep the object");

  const estados = await peticion("POST", "/rest/v1/rpc/estado_mis_paquetes", ana,
                                 { p_ids: [caducado, revocado, descargado, vivo] });
  assert.deepEqual(Object.fromEntries(estados.cuerpo.map((f) => [f.id, f.estado])), {
    [caducado]: "caducado", [revocado]: "revocado", [descargado]: "agotado", [vivo]: "activo",
  });

  const otraVez = await limpiarPaquetes(servicio, { registrar: () => {} });
  assert.deepEqual(otraVez, { terminados: 0, eliminados: 0 });
});

test("the public key can neither list nor remove", async () => {
  const ana = await usuario("luis@example.com");
  const caducado = await enviar(ana, { expiraEn: -1 });
  const publico = createClient(url, CLAVE, OPCIONES);
  await assert.rejects(limpiarPaquetes(publico, { registrar: () => {} }), /paquetes_terminados/);
  const { data } = await publico.storage.from("archivos-cifrados").remove([caducado]);
  assert.deepEqual(data, []);
  assert.equal(await existe(ana, caducado), true);
});
