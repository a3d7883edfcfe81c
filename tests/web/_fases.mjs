import { iniciarFixture, lanzarNavegador, nuevaPagina, abrirPaquete } from "./soporte.mjs";
const f = await iniciarFixture(["a:67108864", "b:67108864"]);
for (const [tipo, n] of [["chromium", "a"], ["firefox", "b"]]) {
  const b = await lanzarNavegador(tipo);
  const p = await nuevaPagina(b, { ghash: process.argv[2] });
  await p.pagina.goto(f.pagina);
  await p.pagina.evaluate(() => {
    window.__t = []; const t0 = performance.now();
    new MutationObserver(() => { const x = document.getElementById("progreso_texto").textContent.replace(/[\d,.]+ MB/g, "").slice(0, 25); if (!window.__t.length || window.__t[window.__t.length-1][0] !== x) window.__t.push([x, Math.round(performance.now() - t0)]); }).observe(document.getElementById("progreso"), { subtree: true, childList: true, characterData: true });
  });
  const d = p.descarga();
  const t0 = Date.now();
  const m = await abrirPaquete(p.pagina, f.pagina, f.paquetes[n], { recargar: false });
  const t1 = Date.now();
  await d;
  console.log(tipo, m.codigo, "msg", t1 - t0, "file", Date.now() - t0, JSON.stringify(await p.pagina.evaluate(() => window.__t)));
  await b.close();
}
await f.stop();
