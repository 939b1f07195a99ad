(function () {
  'use strict';

  const ENTPRELLEN_MS = 500;
  const SPRACHEN = ['auto', 'de', 'en', 'fr', 'es', 'it', 'nl', 'pt', 'pl', 'tr', 'ru', 'uk', 'ja'];
  const SPRACH_NAMEN = {
    auto: 'Automatisch', de: 'Deutsch', en: 'Englisch', fr: 'Französisch', es: 'Spanisch',
    it: 'Italienisch', nl: 'Niederländisch', pt: 'Portugiesisch', pl: 'Polnisch', tr: 'Türkisch',
    ru: 'Russisch', uk: 'Ukrainisch', ja: 'Japanisch',
  };

  let snap = null;
  let status = { state: 'idle', message: '' };
  let seite = 'diktat';
  let lauschZiel = null;
  let leerenOffen = false;
  let herunterladen = null;
  // Every request that answers with a snapshot gets a number; a reply is drawn only
  // when no reply of a newer request has been drawn yet.
  let ladeNr = 0;
  let angewandtNr = 0;
  // Counts "status" events. One that arrives while a snapshot is on its way is at
  // least as new as the snapshot's status, which the core read before sending it.
  let statusNr = 0;
  let speicherKette = Promise.resolve();
  const entprellt = new Map();
  const signatur = {};
  const abdruck = new WeakMap();
  const zugDaten = new WeakMap();

  const $ = (id) => document.getElementById(id);

  // The pages run in the system's own web view, whose user agent names the
  // system; where a text names the system's settings, other systems than
  // Windows get their own.
  const AUF_WINDOWS = /Windows/.test(navigator.userAgent);
  const SYSTEM_TEXTE = AUF_WINDOWS
    ? { standardMikrofon: 'Windows-Standard', autostart: 'Mit Windows starten' }
    : { standardMikrofon: 'System-Standard', autostart: 'Beim Anmelden starten' };

  const bruecke = window.__VOXTRELLIS__;
  const kern = bruecke && typeof bruecke.invoke === 'function' && typeof bruecke.listen === 'function'
    ? { invoke: (name, args) => bruecke.invoke(name, args), listen: (name, h) => bruecke.listen(name, h) }
    : erzeugeMock();

  // ---------- shared helpers ----------

  function el(tag, attrs, kinder) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v === false || v == null) continue;
      if (k === 'class') e.className = v;
      else if (k.startsWith('on') && typeof v === 'function') e.addEventListener(k.slice(2), v);
      else e.setAttribute(k, v === true ? '' : String(v));
    }
    for (const k of [].concat(kinder == null ? [] : kinder)) {
      if (k == null || k === false) continue;
      e.append(typeof k === 'string' || typeof k === 'number' ? document.createTextNode(String(k)) : k);
    }
    return e;
  }

  const SVG_NS = 'http://www.w3.org/2000/svg';
  const ICONS = {
    kopieren: ['M5.5 5.5h7.2v7.2H5.5z', 'M3.3 10.5V3.3h7.2'],
    loeschen: ['M2.8 4.3h10.4', 'M6.3 4.3V2.8h3.4v1.5', 'M4.2 4.3l.7 8.9h6.2l.7-8.9'],
    kreuz: ['M4.2 4.2l7.6 7.6', 'M11.8 4.2l-7.6 7.6'],
    pfeil: ['M2.8 8h10.4', 'M9.4 4.2L13.2 8l-3.8 3.8'],
    download: ['M8 2.5v7.7', 'M4.6 7l3.4 3.4L11.4 7', 'M3 13.3h10'],
    haken: ['M3 8.4l3.1 3.1L13 4.6'],
  };

  function icon(name) {
    const svg = document.createElementNS(SVG_NS, 'svg');
    const attrs = {
      viewBox: '0 0 16 16', width: '16', height: '16', fill: 'none', stroke: 'currentColor',
      'stroke-width': '1.4', 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true', class: 'icon',
    };
    for (const [k, v] of Object.entries(attrs)) svg.setAttribute(k, v);
    for (const d of ICONS[name]) {
      const p = document.createElementNS(SVG_NS, 'path');
      p.setAttribute('d', d);
      svg.append(p);
    }
    return svg;
  }

  function setzeText(e, text) {
    if (e.textContent !== text) e.textContent = text;
  }

  function liste(x) {
    return Array.isArray(x) ? x : [];
  }

  function fehlertext(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  function gleicherPfad(a, b) {
    if (!a || !b) return false;
    const norm = (p) => String(p).replace(/\//g, '\\').toLowerCase();
    return norm(a) === norm(b);
  }

  const zahlFmt0 = new Intl.NumberFormat('de-DE', { maximumFractionDigits: 0 });
  const zahlFmt1 = new Intl.NumberFormat('de-DE', { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  const zahl = (n) => zahlFmt0.format(n);
  const zwei = (n) => String(n).padStart(2, '0');
  const istZahlAb0 = (x) => typeof x === 'number' && Number.isFinite(x) && x >= 0;

  function fmtLadezeit(ms) {
    if (!istZahlAb0(ms)) return 'unbekannt';
    if (ms < 1000) return zahlFmt0.format(ms) + ' ms';
    return zahlFmt1.format(ms / 1000) + ' s';
  }

  function fmtDauer(ms) {
    if (!istZahlAb0(ms)) return 'unbekannt';
    if (ms < 60000) return zahlFmt1.format(ms / 1000) + ' s';
    const s = Math.round(ms / 1000);
    return Math.floor(s / 60) + ':' + zwei(s % 60) + ' min';
  }

  function tempoVon(eintrag) {
    const a = Number(eintrag && eintrag.audio_ms);
    const t = Number(eintrag && eintrag.took_ms);
    return a > 0 && t > 0 ? a / t : null;
  }

  function fmtTempo(x) {
    return zahlFmt1.format(x) + '×';
  }

  function tagesSchluessel(d) {
    return d.getFullYear() + '-' + (d.getMonth() + 1) + '-' + d.getDate();
  }

  function fmtZeitpunkt(id) {
    const d = new Date(typeof id === 'number' ? id : NaN);
    if (Number.isNaN(d.getTime())) return 'unbekannt';
    const heute = new Date();
    const gestern = new Date(heute.getFullYear(), heute.getMonth(), heute.getDate() - 1);
    const zeit = zwei(d.getHours()) + ':' + zwei(d.getMinutes());
    const tag = tagesSchluessel(d);
    if (tag === tagesSchluessel(heute)) return 'Heute, ' + zeit;
    if (tag === tagesSchluessel(gestern)) return 'Gestern, ' + zeit;
    return zwei(d.getDate()) + '.' + zwei(d.getMonth() + 1) + '.' + d.getFullYear() + ', ' + zeit;
  }

  function modusSatz(mode) {
    return mode === 'toggle'
      ? 'Einmal drücken zum Starten, nochmal zum Einfügen.'
      : 'Halten und sprechen, loslassen zum Einfügen.';
  }

  function kopierKnopf(text, klasse, fokus) {
    const schrift = el('span', {}, 'Kopieren');
    const knopf = el('button', { type: 'button', class: klasse + ' kopier-knopf', 'data-fokus': fokus },
      klasse.includes('textknopf') ? [schrift] : [icon('kopieren'), schrift]);
    let timer = null;
    knopf.addEventListener('click', () => {
      kern.invoke('copy_text', { text }).then(() => {
        schrift.textContent = 'Kopiert';
        knopf.classList.add('bestaetigt');
        clearTimeout(timer);
        timer = setTimeout(() => {
          schrift.textContent = 'Kopieren';
          knopf.classList.remove('bestaetigt');
        }, 1500);
      }, (e) => melde('Kopieren hat nicht geklappt: ' + fehlertext(e)));
    });
    return knopf;
  }

  function zeichneKappen(container, labels) {
    const namen = Array.isArray(labels) && labels.length ? labels.map(String) : ['nicht belegt'];
    const fp = namen.join('\u0001');
    if (abdruck.get(container) === fp) return;
    abdruck.set(container, fp);
    const kinder = [];
    namen.forEach((n, i) => {
      if (i > 0) kinder.push(el('span', { class: 'plus', 'aria-hidden': 'true' }, '+'));
      kinder.push(el('kbd', { class: 'kappe' }, n));
    });
    container.replaceChildren(...kinder);
    container.setAttribute('aria-label', namen.join(' plus '));
  }

  function neuAufbauen(container, kinder) {
    const aktiv = document.activeElement;
    const drin = aktiv && container.contains(aktiv);
    const marke = drin && aktiv.dataset ? aktiv.dataset.fokus : undefined;
    container.replaceChildren(...kinder);
    if (!drin) return;
    let ziel = null;
    if (marke !== undefined) {
      ziel = Array.from(container.querySelectorAll('[data-fokus]')).find((e) => e.dataset.fokus === marke) || null;
    }
    if (!ziel) ziel = container.querySelector('button:not([disabled])');
    (ziel || container).focus({ preventScroll: true });
  }

  // ---------- core connection ----------

  function frageZustand(befehl, args) {
    const nr = ++ladeNr;
    const statusVorher = statusNr;
    return Promise.resolve(kern.invoke(befehl, args)).then((antwort) => {
      if (nr > angewandtNr && uebernimm(antwort, statusNr !== statusVorher)) angewandtNr = nr;
      return antwort;
    });
  }

  function lade() {
    return frageZustand('get_state').catch((e) => melde('Der Zustand konnte nicht geladen werden: ' + fehlertext(e)));
  }

  function uebernimm(s, statusSpaeter) {
    if (!s || typeof s !== 'object' || Array.isArray(s)) return false;
    snap = s;
    if (statusSpaeter) {
      s.status = { state: status.state, message: status.message };
    } else if (s.status && typeof s.status === 'object' && s.status.state) {
      status = { state: String(s.status.state), message: s.status.message ? String(s.status.message) : '' };
    }
    merkeDownload(s.download);
    zeichneAlles();
    return true;
  }

  function zeichneAlles() {
    if (!snap) return;
    zeichneStatus();
    zeichneDiktat();
    zeichneModelle();
    zeichneEinstellungen();
    zeichneVerlauf();
    zeichneInfo();
  }

  function speichere(aenderungen) {
    speicherKette = speicherKette.then(() => speicherSchritt(aenderungen)).catch(() => {});
    return speicherKette;
  }

  async function speicherSchritt(aenderungen) {
    if (!snap) return;
    const neu = JSON.parse(JSON.stringify(snap.settings || {}));
    let anders = false;
    for (const [k, v] of Object.entries(aenderungen)) {
      if (JSON.stringify(neu[k]) !== JSON.stringify(v)) {
        neu[k] = v;
        anders = true;
      }
    }
    if (!anders) return;
    try {
      await frageZustand('save_settings', { settings: neu });
      zeigeGespeichert();
    } catch (e) {
      melde(fehlertext(e));
      try {
        await frageZustand('get_state');
      } catch (_) {
        zeichneAlles();
      }
    }
  }

  function entprelle(key, aktion) {
    entprellenAbbrechen(key);
    entprellt.set(key, setTimeout(() => {
      entprellt.delete(key);
      aktion();
    }, ENTPRELLEN_MS));
  }

  function entprellenAbbrechen(key) {
    if (entprellt.has(key)) {
      clearTimeout(entprellt.get(key));
      entprellt.delete(key);
    }
  }

  let meldungTimer = null;
  function melde(text) {
    $('meldung-text').textContent = text;
    $('meldung').hidden = false;
    clearTimeout(meldungTimer);
    meldungTimer = setTimeout(() => { $('meldung').hidden = true; }, 9000);
  }

  let gespeichertTimer = null;
  function zeigeGespeichert() {
    const marken = document.querySelectorAll('[data-gespeichert]');
    marken.forEach((m) => m.classList.add('sichtbar'));
    clearTimeout(gespeichertTimer);
    gespeichertTimer = setTimeout(() => marken.forEach((m) => m.classList.remove('sichtbar')), 1400);
  }

  function zeigeSeite(name, titelFokus) {
    if (name !== 'einstellungen' && lauschZiel) lauschenBeenden();
    if (name !== 'verlauf' && leerenOffen) {
      leerenOffen = false;
      zeichneVerlauf();
    }
    seite = name;
    document.querySelectorAll('section.seite').forEach((s) => { s.hidden = s.dataset.seite !== name; });
    document.querySelectorAll('.nav-punkt').forEach((b) => {
      if (b.dataset.seite === name) b.setAttribute('aria-current', 'page');
      else b.removeAttribute('aria-current');
    });
    $('inhalt').scrollTop = 0;
    if (titelFokus) $('titel-' + name).focus({ preventScroll: true });
  }

  // ---------- status ----------

  function statusAnzeige() {
    switch (status.state) {
      case 'error': return ['error', status.message || 'Fehler'];
      case 'loading': return ['loading', 'Lädt Modell …'];
      case 'recording': return ['recording', 'Aufnahme läuft'];
      case 'transcribing': return ['transcribing', 'Schreibt …'];
    }
    if (snap && snap.engine == null) {
      if (herunterladen && herunterladen.state === 'running') return ['loading', 'Lädt Modell herunter …'];
      return ['leer', 'Kein Modell geladen'];
    }
    return ['idle', 'Bereit'];
  }

  function zeichneStatus() {
    const [zustand, text] = statusAnzeige();
    document.querySelectorAll('[data-status]').forEach((box) => {
      box.dataset.zustand = zustand;
      setzeText(box.querySelector('.status-text'), text);
      box.title = zustand === 'error' ? text : '';
    });
    const st = status.state;
    $('geraet').dataset.zustand = st;
    $('pegel').classList.toggle('aktiv', st === 'recording');
    const knopf = $('aufnahme-knopf');
    knopf.setAttribute('aria-pressed', st === 'recording' ? 'true' : 'false');
    knopf.disabled = st === 'loading' || st === 'transcribing';
    setzeText($('aufnahme-text'), st === 'recording' ? 'Aufnahme beenden' : 'Aufnahme starten');
  }

  function aufStatus(ev) {
    const p = ev && ev.payload;
    if (!p || typeof p !== 'object' || !p.state) return;
    const vorher = status.state;
    statusNr++;
    status = { state: String(p.state), message: p.message ? String(p.message) : '' };
    if (snap) snap.status = { state: status.state, message: status.message };
    zeichneStatus();
    if (status.state === vorher) return;
    if (status.state === 'transcribing') $('geraet-live').classList.add('fertigt');
    else zeigeMitschrift('', false);
    if ((vorher === 'loading' || status.state === 'loading') && snap) {
      zeichneDiktat();
      zeichneModelle();
    }
  }

  // ---------- Diktat ----------

  function zeichneDiktat() {
    const s = snap.settings || {};
    zeichneKappen($('diktat-kappen'), snap.hotkey_labels);
    setzeText($('diktat-satz'), modusSatz(s.mode));
    const einstieg = zeichneEinstieg();
    $('engine-fehler').hidden = einstieg || !snap.engine_error;
    setzeText($('engine-fehler-text'), snap.engine_error ? String(snap.engine_error) : '');
    zeichneModellzeile();
    zeichneZuletzt();
  }

  function einstiegNoetig() {
    return liste(snap.catalog).length > 0 && liste(snap.models).length === 0;
  }

  function zeichneEinstieg() {
    const block = $('einstieg');
    const zeigen = einstiegNoetig();
    if (!zeigen && !block.hidden && block.contains(document.activeElement)) {
      block.hidden = true;
      $('titel-diktat').focus({ preventScroll: true });
    }
    block.hidden = !zeigen;
    if (zeigen) zeichneKatalog($('einstieg-liste'));
    return zeigen;
  }

  function modellName(pfad) {
    if (!pfad) return '';
    const gefunden = liste(snap.models).find((m) => gleicherPfad(m.path, pfad));
    if (gefunden) return String(gefunden.name);
    const teile = String(pfad).split(/[\\/]/);
    return teile[teile.length - 1];
  }

  function geraetName(engine) {
    const roh = String(engine.device || engine.backend || (snap.settings && snap.settings.device) || '');
    const klein = roh.toLowerCase();
    if (klein === 'cpu') return 'Prozessor';
    if (klein === 'gpu') return 'Grafikkarte';
    const d = liste(snap.devices).find((x) => x && String(x.name).toLowerCase() === klein);
    if (d) return d.kind === 'cpu' ? 'Prozessor' : 'Grafikkarte';
    return roh || 'unbekannt';
  }

  function zeichneModellzeile() {
    const s = snap.settings || {};
    const kinder = [el('span', { class: 'beschriftung' }, 'Modell')];
    if (snap.engine) {
      kinder.push(
        el('span', { class: 'modell-name' }, modellName(snap.engine.model_path)),
        el('span', { class: 'messwert leise' }, geraetName(snap.engine)),
        el('span', { class: 'messwert leise' }, 'geladen in ' + fmtLadezeit(snap.engine.load_ms)));
    } else if (status.state === 'loading' && s.model) {
      kinder.push(el('span', { class: 'modell-name' }, modellName(s.model)), el('span', { class: 'leise' }, 'wird geladen'));
    } else {
      kinder.push(el('span', { class: 'leise' }, 'Kein Modell geladen'));
    }
    $('modellzeile').replaceChildren(...kinder);
  }

  function zeichneZuletzt() {
    const eintraege = liste(snap.history).slice(0, 3);
    $('zuletzt').hidden = eintraege.length === 0;
    $('zuletzt-leer').hidden = eintraege.length > 0;
    const fp = JSON.stringify(eintraege.map((e) => [e.id, e.text])) + tagesSchluessel(new Date());
    if (signatur.zuletzt === fp) return;
    signatur.zuletzt = fp;
    neuAufbauen($('zuletzt'), eintraege.map((e) => {
      const text = String(e.text == null ? '' : e.text);
      return el('li', { class: 'zuletzt-eintrag' }, [
        el('p', { class: 'zuletzt-text' }, text),
        el('div', { class: 'zuletzt-fuss' }, [
          el('span', { class: 'messwert leise' }, fmtZeitpunkt(e.id)),
          kopierKnopf(text, 'textknopf', 'k' + e.id),
        ]),
      ]);
    }));
  }

  function zeigeMitschrift(text, cut) {
    const box = $('geraet-live');
    box.classList.remove('fertigt');
    if (!text) {
      box.hidden = true;
      $('live-text').textContent = '';
      return;
    }
    $('live-text').textContent = (cut ? '… ' : '') + text;
    box.hidden = false;
  }

  function erzeugePegel(root, wertEl, anzahl) {
    const segmente = [];
    const rotAb = Math.round(anzahl * 0.85);
    for (let i = 0; i < anzahl; i++) {
      const s = el('span', { class: i >= rotAb ? 'seg rot' : 'seg', 'aria-hidden': 'true' });
      segmente.push(s);
      root.append(s);
    }
    const reduziert = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : { matches: false };
    let ziel = 0, anzeige = 0, spitze = 0, spitzeSeit = 0, letzterEingang = 0, letzterTakt = 0;
    let rahmen = null, anAlt = 0, spitzeAlt = -1, wertSeit = 0;

    const kurve = (v) => Math.sqrt(Math.min(1, Math.max(0, v)));

    function setze(level) {
      const n = Number(level);
      ziel = kurve(Number.isFinite(n) ? n : 0);
      letzterEingang = performance.now();
      if (rahmen == null) {
        letzterTakt = letzterEingang;
        rahmen = requestAnimationFrame(takt);
      }
    }

    function takt() {
      rahmen = null;
      const jetzt = performance.now();
      const dt = Math.min(0.1, Math.max(0, (jetzt - letzterTakt) / 1000));
      letzterTakt = jetzt;
      if (jetzt - letzterEingang > 180) ziel = 0;
      if (reduziert.matches) anzeige = ziel;
      else if (ziel > anzeige) anzeige += (ziel - anzeige) * Math.min(1, dt * 45);
      else anzeige = Math.max(ziel, anzeige - dt * 1.25);
      if (anzeige >= spitze) {
        spitze = anzeige;
        spitzeSeit = jetzt;
      } else if (jetzt - spitzeSeit > 1100) {
        spitze = reduziert.matches ? anzeige : Math.max(anzeige, spitze - dt * 0.6);
      }
      if (anzeige < 0.002 && spitze < 0.006 && ziel === 0) {
        anzeige = 0;
        spitze = 0;
        wertSeit = 0;
        zeichne(jetzt);
        return;
      }
      zeichne(jetzt);
      rahmen = requestAnimationFrame(takt);
    }

    function zeichne(jetzt) {
      const an = Math.min(anzahl, Math.round(anzeige * anzahl));
      for (let i = Math.min(an, anAlt); i < Math.max(an, anAlt); i++) segmente[i].classList.toggle('an', i < an);
      anAlt = an;
      const sp = spitze > 0.004 ? Math.min(anzahl - 1, Math.max(0, Math.ceil(spitze * anzahl) - 1)) : -1;
      if (sp !== spitzeAlt) {
        if (spitzeAlt >= 0) segmente[spitzeAlt].classList.remove('spitze');
        if (sp >= 0) segmente[sp].classList.add('spitze');
        spitzeAlt = sp;
      }
      if (jetzt - wertSeit > 110) {
        wertSeit = jetzt;
        let text = '−∞ dB';
        if (spitze > 0.02) {
          const db = Math.min(0, 40 * Math.log10(spitze));
          text = (db < -0.05 ? '−' : '') + zahlFmt1.format(Math.abs(db)) + ' dB';
        }
        setzeText(wertEl, text);
      }
    }

    return { setze };
  }

  // ---------- combination capture ----------

  function zeichneKuerzel() {
    document.querySelectorAll('[data-kuerzel]').forEach((zeile) => {
      const ziel = zeile.dataset.kuerzel;
      if (snap) zeichneKappen(zeile.querySelector('.kappen'), ziel === 'cancel_key' ? snap.cancel_labels : snap.hotkey_labels);
      const lauscht = lauschZiel === ziel;
      zeile.classList.toggle('lauscht', lauscht);
      const hinweis = ziel === 'hotkey' ? 'Drück jetzt das neue Kürzel …' : 'Drück jetzt die neue Abbruchtaste …';
      setzeText(zeile.querySelector('.lausch-text'), lauscht ? hinweis : '');
      const knopf = zeile.querySelector('[data-kuerzel-knopf]');
      setzeText(knopf, lauscht ? 'Abbrechen' : 'Ändern');
      knopf.disabled = lauschZiel != null && !lauscht;
    });
  }

  function kuerzelKlick(ziel) {
    if (lauschZiel === ziel) {
      lauschZiel = null;
      zeichneKuerzel();
      kern.invoke('cancel_capture').catch((e) => melde(fehlertext(e)));
      return;
    }
    if (lauschZiel) return;
    lauschZiel = ziel;
    zeichneKuerzel();
    kern.invoke('capture_hotkey', { target: ziel }).catch((e) => {
      if (lauschZiel === ziel) lauschenBeenden();
      melde(fehlertext(e));
    });
  }

  // The core's capture mode swallows every key system-wide, so whenever the page stops
  // listening it also tells the core to stop; after a finished capture this is a no-op.
  function lauschenBeenden() {
    lauschZiel = null;
    zeichneKuerzel();
    kern.invoke('cancel_capture').catch(() => {});
  }

  // ---------- Modelle ----------

  function zeichneModelle() {
    const s = snap.settings || {};
    const modelle = liste(snap.models);
    const gpu = liste(snap.devices).some((d) => d && d.kind !== 'cpu') || s.device === 'gpu';
    $('geraet-gpu').hidden = !gpu;
    $('geraet-hinweis').hidden = !gpu;
    setzeText($('modelle-anzahl'), modelle.length ? zahl(modelle.length) + ' ' + (modelle.length === 1 ? 'Datei' : 'Dateien') : '');
    $('modelle-leer').hidden = modelle.length > 0;
    $('modell-liste').hidden = modelle.length === 0;
    setzeText($('ordner-pfad'), String(snap.models_dir == null ? '' : snap.models_dir));
    const katalog = liste(snap.catalog);
    $('laden-block').hidden = katalog.length === 0;
    if (katalog.length) zeichneKatalog($('katalog-liste'));
    setzeText($('modelle-leer'), katalog.length
      ? 'Kein Modell gefunden. Lade unten eines oder lege eine .gguf-Datei in den Modellordner.'
      : 'Kein Modell gefunden. Lege eine .gguf-Datei in den Modellordner.');
    const fp = JSON.stringify([modelle, s.model, snap.engine, snap.engine_error, status.state === 'loading',
      modelle.map((m) => mittleresTempo(m.name))]);
    if (signatur.modelle === fp) return;
    signatur.modelle = fp;
    neuAufbauen($('modell-liste'), modelle.map((m, i) => kanalzug(m, i + 1)));
  }

  function mittleresTempo(name) {
    const werte = liste(snap.history).filter((e) => e && e.model === name).map(tempoVon).filter((x) => x != null);
    return werte.length ? werte.reduce((a, b) => a + b, 0) / werte.length : null;
  }

  function groesse(mb) {
    return typeof mb === 'number' && Number.isFinite(mb) ? zahl(Math.round(mb)) + ' MB' : 'unbekannt';
  }

  function zelle(titel, wert, extra) {
    return el('div', { class: 'zug-zelle' }, [el('span', { class: 'beschriftung' }, titel), el('span', Object.assign({ class: 'messwert' }, extra), wert)]);
  }

  function kanalzug(m, nr) {
    const s = snap.settings || {};
    const name = String(m.name == null ? '' : m.name);
    const aktiv = gleicherPfad(m.path, s.model);
    // The chosen model whose load failed is not at work: its row says so.
    const geladen = !!snap.engine && gleicherPfad(snap.engine.model_path, m.path);
    const fehlgeschlagen = aktiv && !geladen && status.state !== 'loading' && !!snap.engine_error;
    const quelle = m.source ? String(m.source) : 'unbekannt';
    const zug = el('article', {
      class: 'zug' + (aktiv ? ' aktiv' : ''), 'aria-label': name, 'data-modus': fehlgeschlagen ? 'fehler' : null,
    }, [
      el('div', { class: 'zug-nr' }, [el('span', { class: 'licht' }), el('span', { class: 'messwert' }, zwei(nr))]),
      el('div', { class: 'zug-haupt' }, [
        el('div', { class: 'zug-name' }, name),
        el('div', { class: 'zug-datei', title: String(m.path || '') }, String(m.file || '')),
      ]),
      zelle('Größe', groesse(m.size_mb)),
      zelle('Quelle', quelle, { class: 'messwert zug-quelle', title: quelle }),
      el('div', { class: 'zug-aktion' }, aktiv
        ? el('span', { class: 'aktiv-marke' }, fehlgeschlagen ? 'Fehler' : 'Aktiv')
        : el('button', {
          type: 'button', class: 'knopf klein', 'aria-label': name + ' verwenden', 'data-fokus': 'm' + m.path,
          onclick: () => speichere({ model: m.path }),
        }, 'Verwenden')),
    ]);
    if (aktiv) zug.append(el('div', { class: 'zug-zweit' }, zweiteZeile(m)));
    return zug;
  }

  function zweiteZeile(m) {
    const e = snap.engine;
    if (e && gleicherPfad(e.model_path, m.path)) {
      const arch = [e.arch, e.variant].filter((x) => x).join(' · ') || 'unbekannt';
      const n = liste(e.languages).length;
      const sprachen = n ? zahl(n) + (e.language_detect === true ? ', erkennt automatisch' : '') : 'unbekannt';
      const tempo = mittleresTempo(m.name);
      return el('div', { class: 'details' }, [
        zelle('Architektur', arch),
        zelle('Sprachen', sprachen),
        zelle('Ladezeit', fmtLadezeit(e.load_ms)),
        tempo == null
          ? zelle('Tempo', 'noch nicht gemessen', { class: 'messwert leise' })
          : zelle('Tempo', fmtTempo(tempo) + ' Echtzeit', { class: 'messwert bernstein' }),
      ]);
    }
    let text = 'Noch nicht geladen.';
    if (status.state === 'loading') text = 'Wird geladen …';
    else if (snap.engine_error) text = 'Nicht geladen: ' + snap.engine_error;
    return el('p', { class: 'hinweis waehlbar' }, text);
  }

  function merkeDownload(rec) {
    if (!rec || typeof rec !== 'object' || !rec.id || (rec.state !== 'running' && rec.state !== 'error')) {
      herunterladen = null;
      return;
    }
    let done = Number(rec.done_mb);
    if (!Number.isFinite(done)) done = 0;
    const alt = herunterladen;
    if (alt && alt.id === String(rec.id) && alt.state === 'running' && rec.state === 'running') done = Math.max(done, alt.done_mb);
    const total = Number(rec.total_mb);
    herunterladen = {
      id: String(rec.id),
      done_mb: done,
      total_mb: Number.isFinite(total) ? total : 0,
      state: rec.state,
      message: rec.message ? String(rec.message) : '',
    };
  }

  function katalogEintrag(id) {
    return snap ? liste(snap.catalog).find((e) => e && String(e.id) === String(id)) : undefined;
  }

  function ladeModus(eintrag) {
    if (eintrag.installed === true) return 'vorhanden';
    const d = herunterladen;
    if (d && d.id === String(eintrag.id)) return d.state === 'error' ? 'fehler' : 'laedt';
    if (d && d.state === 'running') return 'gesperrt';
    return 'frei';
  }

  function zeichneKatalog(container) {
    const katalog = liste(snap.catalog);
    const fp = JSON.stringify(katalog.map((e) => [e.id, e.name, e.note, e.size_mb, e.license, e.source]));
    if (abdruck.get(container) === fp) {
      zeichneLadestand(container);
      return;
    }
    abdruck.set(container, fp);
    neuAufbauen(container, katalog.map((e) => {
      const zug = ladezug(e);
      zeichneLadezug(zug, e);
      return zug;
    }));
  }

  function ladezug(e) {
    const herkunft = [e.license, e.source].filter((x) => x).join(', ');
    return el('article', { class: 'zug katalog-zug', 'aria-label': String(e.name), 'data-katalog': String(e.id) }, [
      el('div', { class: 'zug-nr' }, [el('span', { class: 'licht' }), el('span', { class: 'zug-icon' })]),
      el('div', { class: 'zug-haupt' }, [
        el('div', { class: 'zug-name' }, String(e.name)),
        e.note ? el('div', { class: 'zug-notiz' }, String(e.note)) : null,
        el('div', { class: 'zug-datei', title: herkunft }, herkunft),
      ]),
      zelle('Größe', groesse(e.size_mb)),
      el('div', { class: 'zug-aktion' }),
      el('div', { class: 'zug-zweit', hidden: true }),
    ]);
  }

  function zeichneLadezug(zug, e) {
    const modus = ladeModus(e);
    const schluessel = modus === 'gesperrt' ? 'frei' : modus === 'fehler' ? 'fehler\u0001' + herunterladen.message : modus;
    const daten = zugDaten.get(zug) || {};
    zugDaten.set(zug, daten);
    let fokusDrin = false;
    if (daten.bau !== schluessel) {
      daten.bau = schluessel;
      daten.fortschritt = null;
      fokusDrin = zug.contains(document.activeElement);
      baueLadezug(zug, e, modus);
    }
    zug.dataset.modus = modus;
    if (modus === 'frei' || modus === 'gesperrt') {
      const knopf = zug.querySelector('.zug-aktion button');
      knopf.disabled = modus === 'gesperrt';
      knopf.title = modus === 'gesperrt' ? 'Es lädt schon ein anderes Modell.' : '';
    }
    if (modus === 'laedt') setzeFortschritt(zug, e, herunterladen);
    if (fokusDrin) {
      const knopf = zug.querySelector('button:not([disabled])');
      (knopf || zug.parentElement || document.body).focus({ preventScroll: true });
    }
  }

  function baueLadezug(zug, e, modus) {
    const name = String(e.name);
    const aktion = zug.querySelector('.zug-aktion');
    const zweit = zug.querySelector('.zug-zweit');
    zug.querySelector('.zug-icon').replaceChildren(icon(modus === 'vorhanden' ? 'haken' : 'download'));
    let oben = [];
    let unten = [];
    if (modus === 'vorhanden') {
      oben = [el('span', { class: 'marke-gruen' }, 'Vorhanden')];
    } else if (modus === 'laedt') {
      oben = [el('span', { class: 'prozent messwert', 'aria-hidden': 'true' })];
      unten = [
        el('div', { class: 'fortschritt', role: 'progressbar', 'aria-label': name + ' wird geladen', 'aria-valuemin': '0' },
          el('div', { class: 'fortschritt-fuellung' })),
        el('div', { class: 'fortschritt-fuss' }, [
          el('span', { class: 'messwert fortschritt-text' }),
          el('button', { type: 'button', class: 'knopf klein', 'aria-label': 'Laden von ' + name + ' abbrechen', onclick: (ev) => brichLadenAb(ev.currentTarget) }, 'Abbrechen'),
        ]),
      ];
    } else if (modus === 'fehler') {
      oben = [el('span', { class: 'marke-bernstein' }, 'Fehler')];
      unten = [el('div', { class: 'fortschritt-fuss' }, [
        el('p', { class: 'zug-fehler waehlbar', role: 'alert' }, herunterladen.message || 'Das Laden ist fehlgeschlagen.'),
        el('button', { type: 'button', class: 'knopf klein', 'aria-label': name + ': nochmal versuchen', onclick: () => starteLaden(e.id) }, 'Nochmal versuchen'),
      ])];
    } else {
      oben = [el('button', { type: 'button', class: 'knopf klein', 'aria-label': name + ' laden', onclick: () => starteLaden(e.id) }, 'Laden')];
    }
    aktion.replaceChildren(...oben);
    zweit.replaceChildren(...unten);
    zweit.hidden = unten.length === 0;
  }

  function setzeFortschritt(zug, e, rec) {
    const done = Math.max(0, Math.round(rec.done_mb));
    let total = Math.round(rec.total_mb);
    if (!(total > 0)) total = Math.round(Number(e.size_mb)) || 0;
    const gezeigt = total > 0 ? Math.min(done, total) : done;
    const text = total > 0 ? zahl(gezeigt) + ' von ' + zahl(total) + ' MB' : zahl(gezeigt) + ' MB';
    const daten = zugDaten.get(zug);
    if (daten.fortschritt === text) return;
    daten.fortschritt = text;
    const anteil = total > 0 ? gezeigt / total : 0;
    const balken = zug.querySelector('.fortschritt');
    zug.querySelector('.fortschritt-fuellung').style.transform = 'scaleX(' + anteil.toFixed(4) + ')';
    balken.setAttribute('aria-valuetext', text);
    if (total > 0) {
      balken.setAttribute('aria-valuemax', String(total));
      balken.setAttribute('aria-valuenow', String(gezeigt));
    } else {
      balken.removeAttribute('aria-valuemax');
      balken.removeAttribute('aria-valuenow');
    }
    zug.querySelector('.fortschritt-text').textContent = text;
    zug.querySelector('.prozent').textContent = total > 0 ? Math.floor(anteil * 100) + ' %' : '';
  }

  function zeichneLadestand(root) {
    if (!snap) return;
    root.querySelectorAll('[data-katalog]').forEach((zug) => {
      const e = katalogEintrag(zug.dataset.katalog);
      if (e) zeichneLadezug(zug, e);
    });
  }

  function ladezeilenSichtbar() {
    return seite === 'modelle' || (seite === 'diktat' && !$('einstieg').hidden);
  }

  function starteLaden(id) {
    frageZustand('download_model', { id }).catch((e) => melde(fehlertext(e)));
  }

  function brichLadenAb(knopf) {
    knopf.textContent = 'Bricht ab …';
    frageZustand('cancel_download').catch((e) => {
      if (knopf.isConnected) knopf.textContent = 'Abbrechen';
      melde('Abbrechen hat nicht geklappt: ' + fehlertext(e));
    });
  }

  function aufDownload(ev) {
    const p = ev && ev.payload;
    if (!p || typeof p !== 'object' || !p.id) return;
    const vorher = herunterladen ? herunterladen.state : '';
    if (p.state === 'done') {
      const e = katalogEintrag(p.id);
      if (e) e.installed = true;
    }
    merkeDownload(p);
    zeichneLadestand(document);
    const nachher = herunterladen ? herunterladen.state : '';
    if (nachher === vorher) return;
    zeichneStatus();
    if (nachher === 'error' && !ladezeilenSichtbar()) {
      const e = katalogEintrag(p.id);
      const grund = herunterladen.message || 'Das Laden ist fehlgeschlagen.';
      melde(e ? e.name + ': ' + grund : grund);
    }
  }

  // ---------- Einstellungen ----------

  function zeichneEinstellungen() {
    zeichneMikrofone();
    zeichneFelder();
    zeichneKuerzel();
    zeichneVokabular();
    zeichneErsetzungen();
  }

  function zeichneMikrofone() {
    const mikros = liste(snap.microphones).map(String);
    const gewaehlt = String((snap.settings && snap.settings.microphone) || '');
    const fp = JSON.stringify([mikros, gewaehlt]);
    if (signatur.mikrofone === fp) return;
    signatur.mikrofone = fp;
    const optionen = [el('option', { value: '' }, SYSTEM_TEXTE.standardMikrofon)]
      .concat(mikros.map((m) => el('option', { value: m }, m)));
    if (gewaehlt && !mikros.includes(gewaehlt)) optionen.push(el('option', { value: gewaehlt }, gewaehlt + ' (nicht angeschlossen)'));
    $('mikrofon').replaceChildren(...optionen);
    $('mikrofon').value = gewaehlt;
  }

  function zeichneFelder() {
    const s = snap.settings || {};
    const sprache = $('sprache');
    const code = s.language == null ? '' : String(s.language);
    if (code && !SPRACHEN.includes(code) && !Array.from(sprache.options).some((o) => o.value === code)) {
      sprache.append(el('option', { value: code }, code));
    }
    document.querySelectorAll('[data-feld]').forEach((f) => {
      const wert = s[f.dataset.feld];
      const text = wert == null ? '' : String(wert);
      if (f.type === 'radio') f.checked = text === f.value;
      else if (f.type === 'checkbox') f.checked = wert === true;
      else if (f.tagName === 'SELECT') f.value = text;
      else if (document.activeElement !== f && f.value !== text) f.value = text;
    });
    const perZwischenablage = s.paste_method === 'ctrl_v';
    $('zeile-zwischenablage').classList.toggle('gedimmt', !perZwischenablage);
    $('schalter-zwischenablage').disabled = !perZwischenablage;
    setzeText($('modus-hinweis'), modusSatz(s.mode));
  }

  function zeichneVokabular() {
    const feld = $('vokabular');
    if (document.activeElement === feld) return;
    const text = liste(snap.settings && snap.settings.vocabulary).join('\n');
    if (feld.value !== text) feld.value = text;
  }

  function zeichneErsetzungen() {
    const liste_ = $('ersetzungen');
    if (liste_.contains(document.activeElement)) return;
    const regeln = liste(snap.settings && snap.settings.replacements).filter((r) => r && (r.from || r.to));
    liste_.replaceChildren(...regeln.map((r) => ersZeile(String(r.from || ''), String(r.to || ''))));
    $('ers-kopf').hidden = regeln.length === 0;
  }

  function ersZeile(von, nach) {
    const feld = (wert, titel) => el('input', {
      type: 'text', class: 'feld', value: wert, placeholder: titel, 'aria-label': titel, spellcheck: 'false', autocomplete: 'off',
    });
    const zeile = el('div', { class: 'ers-zeile' }, [
      feld(von, 'Gehört'),
      el('span', { class: 'ers-pfeil', 'aria-hidden': 'true' }, icon('pfeil')),
      feld(nach, 'Schreiben als'),
      el('button', { type: 'button', class: 'ers-weg', 'aria-label': 'Ersetzung löschen' }, icon('kreuz')),
    ]);
    zeile.querySelector('.ers-weg').addEventListener('click', () => {
      zeile.remove();
      $('ers-kopf').hidden = $('ersetzungen').children.length === 0;
      $('ers-neu').focus();
      speichereErsetzungen();
    });
    return zeile;
  }

  function leseZahl(f) {
    const m = /^\s*([+-]?\d+)/.exec(f.value);
    if (!m) return null;
    const n = parseInt(m[1], 10);
    const min = Number(f.getAttribute('min'));
    const max = Number(f.getAttribute('max'));
    return Math.min(max, Math.max(min, n));
  }

  function leseVokabular() {
    return $('vokabular').value.split(/\r?\n/).map((z) => z.trim()).filter((z) => z);
  }

  function leseErsetzungen() {
    return Array.from($('ersetzungen').querySelectorAll('.ers-zeile')).map((z) => {
      const felder = z.querySelectorAll('input');
      return { from: felder[0].value.trim(), to: felder[1].value };
    }).filter((r) => r.from);
  }

  function speichereErsetzungen() {
    entprellenAbbrechen('replacements');
    speichere({ replacements: leseErsetzungen() });
  }

  function feldGeaendert(f) {
    if (!snap) return;
    const key = f.dataset.feld;
    let wert;
    if (f.type === 'checkbox') wert = f.checked;
    else if (f.type === 'radio') {
      if (!f.checked) return;
      wert = f.value;
    } else if (f.dataset.typ === 'zahl') {
      const n = leseZahl(f);
      entprellenAbbrechen(key);
      if (n == null) {
        const alt = snap.settings ? snap.settings[key] : null;
        f.value = alt == null ? '' : String(alt);
        return;
      }
      f.value = String(n);
      wert = n;
    } else wert = f.value;
    entprellenAbbrechen(key);
    speichere({ [key]: wert });
  }

  function zahlGetippt(f) {
    // Some values act at once in the core (a smaller history limit deletes entries for
    // good), so such fields save only what the user commits, never a half-typed number.
    if (f.hasAttribute('data-nur-bestaetigt')) return;
    const key = f.dataset.feld;
    entprelle(key, () => {
      const n = leseZahl(f);
      if (n != null) speichere({ [key]: n });
    });
  }

  // ---------- Verlauf and Info ----------

  function zeichneVerlauf() {
    if (!snap) return;
    const eintraege = liste(snap.history);
    const n = eintraege.length;
    setzeText($('verlauf-anzahl'), n ? zahl(n) + ' ' + (n === 1 ? 'Eintrag' : 'Einträge') : '');
    $('verlauf-leer').hidden = n > 0;
    if (!n) leerenOffen = false;
    $('leeren-knopf').hidden = leerenOffen || n === 0;
    $('leeren-frage').hidden = !leerenOffen;
    setzeText($('leeren-text'), n === 1 ? 'Den einen Eintrag löschen?' : 'Alle ' + zahl(n) + ' Einträge löschen?');
    const fp = JSON.stringify(eintraege.map((e) => [e.id, e.text, e.audio_ms, e.took_ms, e.model])) + tagesSchluessel(new Date());
    if (signatur.verlauf === fp) return;
    signatur.verlauf = fp;
    neuAufbauen($('verlauf-liste'), eintraege.map(verlaufEintrag));
  }

  function paar(titel, wert) {
    return el('div', { class: 'paar' }, [el('dt', {}, titel), el('dd', { class: 'messwert' }, wert)]);
  }

  function verlaufEintrag(e) {
    const text = String(e.text == null ? '' : e.text);
    const tempo = tempoVon(e);
    const loeschen = el('button', { type: 'button', class: 'knopf klein', 'data-fokus': 'l' + e.id }, [icon('loeschen'), el('span', {}, 'Löschen')]);
    loeschen.addEventListener('click', () => loescheEintrag(e, loeschen));
    return el('article', { class: 'eintrag' }, [
      el('div', { class: 'eintrag-kopf' }, [
        el('p', { class: 'eintrag-text waehlbar' }, text),
        el('div', { class: 'eintrag-knoepfe' }, [kopierKnopf(text, 'knopf klein', 'k' + e.id), loeschen]),
      ]),
      el('dl', { class: 'eintrag-daten' }, [
        paar('Zeit', fmtZeitpunkt(e.id)),
        paar('Dauer', fmtDauer(e.audio_ms)),
        paar('Tempo', tempo == null ? 'unbekannt' : fmtTempo(tempo)),
        e.model ? paar('Modell', String(e.model)) : null,
      ]),
    ]);
  }

  function loescheEintrag(e, knopf) {
    const eigene = knopf.dataset.fokus;
    const artikel = knopf.closest('.eintrag');
    const nachbar = artikel.nextElementSibling || artikel.previousElementSibling;
    const nachbarKnopf = nachbar && nachbar.querySelector('[data-fokus^="l"]');
    if (nachbarKnopf) knopf.dataset.fokus = nachbarKnopf.dataset.fokus;
    frageZustand('delete_history', { id: e.id }).catch((err) => {
      knopf.dataset.fokus = eigene;
      melde('Löschen hat nicht geklappt: ' + fehlertext(err));
    });
  }

  function leerenSchliessen() {
    leerenOffen = false;
    zeichneVerlauf();
    $('leeren-knopf').focus();
  }

  function leerenBestaetigt() {
    leerenOffen = false;
    zeichneVerlauf();
    frageZustand('clear_history').catch((e) => {
      melde('Leeren hat nicht geklappt: ' + fehlertext(e));
      zeichneVerlauf();
    }).finally(() => $('titel-verlauf').focus({ preventScroll: true }));
  }

  function zeichneInfo() {
    const v = snap.version ? String(snap.version) : '';
    setzeText($('info-version'), v || 'unbekannt');
    setzeText($('leiste-version'), v ? 'Version ' + v : '');
  }

  // ---------- wiring ----------

  let pegel = null;

  function verdrahte() {
    pegel = erzeugePegel($('pegel'), $('pegel-wert'), 48);
    $('sprache').replaceChildren(...SPRACHEN.map((c) => el('option', { value: c }, SPRACH_NAMEN[c])));

    const navKnoepfe = Array.from(document.querySelectorAll('.nav-punkt'));
    navKnoepfe.forEach((b, i) => {
      b.addEventListener('click', () => zeigeSeite(b.dataset.seite, false));
      b.addEventListener('keydown', (ev) => {
        if (ev.key !== 'ArrowDown' && ev.key !== 'ArrowUp') return;
        ev.preventDefault();
        const n = navKnoepfe.length;
        navKnoepfe[(i + (ev.key === 'ArrowDown' ? 1 : n - 1)) % n].focus();
      });
    });
    document.addEventListener('click', (ev) => {
      const ziel = ev.target.closest && ev.target.closest('[data-gehe]');
      if (ziel) zeigeSeite(ziel.dataset.gehe, true);
    });

    $('meldung-zu').addEventListener('click', () => {
      clearTimeout(meldungTimer);
      $('meldung').hidden = true;
    });
    $('aufnahme-knopf').addEventListener('click', () => {
      kern.invoke('toggle_record').catch((e) => melde(fehlertext(e)));
    });
    document.querySelectorAll('[data-kuerzel-knopf]').forEach((b) => {
      b.addEventListener('click', () => kuerzelKlick(b.dataset.kuerzelKnopf));
    });

    document.addEventListener('change', (ev) => {
      const f = ev.target;
      if (f.dataset && f.dataset.feld) feldGeaendert(f);
    });
    document.addEventListener('input', (ev) => {
      const f = ev.target;
      if (f.dataset && f.dataset.feld && f.dataset.typ === 'zahl') zahlGetippt(f);
    });
    document.addEventListener('keydown', (ev) => {
      const f = ev.target;
      if (ev.key === 'Enter' && f.hasAttribute && f.hasAttribute('data-nur-bestaetigt')) {
        ev.preventDefault();
        feldGeaendert(f);
      }
    });

    const vokabular = $('vokabular');
    vokabular.addEventListener('input', () => entprelle('vocabulary', () => speichere({ vocabulary: leseVokabular() })));
    vokabular.addEventListener('blur', () => {
      entprellenAbbrechen('vocabulary');
      speichere({ vocabulary: leseVokabular() });
    });
    const ersetzungen = $('ersetzungen');
    ersetzungen.addEventListener('input', () => entprelle('replacements', () => speichere({ replacements: leseErsetzungen() })));
    ersetzungen.addEventListener('change', speichereErsetzungen);
    $('ers-neu').addEventListener('click', () => {
      const zeile = ersZeile('', '');
      ersetzungen.append(zeile);
      $('ers-kopf').hidden = false;
      zeile.querySelector('input').focus();
    });

    $('ordner-knopf').addEventListener('click', () => {
      kern.invoke('open_models_dir').catch((e) => melde('Der Ordner ließ sich nicht öffnen: ' + fehlertext(e)));
    });

    $('leeren-knopf').addEventListener('click', () => {
      leerenOffen = true;
      zeichneVerlauf();
      $('leeren-nein').focus();
    });
    $('leeren-nein').addEventListener('click', leerenSchliessen);
    $('leeren-ja').addEventListener('click', leerenBestaetigt);
    $('leeren-frage').addEventListener('keydown', (ev) => {
      if (ev.key === 'Escape') {
        ev.preventDefault();
        $('leeren-nein').click();
      }
    });
    $('beenden-knopf').addEventListener('click', () => {
      kern.invoke('quit_app').catch((e) => melde(fehlertext(e)));
    });

    window.addEventListener('pagehide', () => {
      if (lauschZiel) kern.invoke('cancel_capture').catch(() => {});
    });
  }

  function hoere(name, handler) {
    const fehler = (e) => melde('Ereignis „' + name + '“ nicht erreichbar: ' + fehlertext(e));
    try {
      Promise.resolve(kern.listen(name, handler)).catch(fehler);
    } catch (e) {
      fehler(e);
    }
  }

  function start() {
    setzeText(document.querySelector('label[for="schalter-autostart"]'), SYSTEM_TEXTE.autostart);
    verdrahte();
    zeigeSeite('diktat', false);
    hoere('status', aufStatus);
    hoere('level', (ev) => pegel.setze(ev && ev.payload != null ? ev.payload : 0));
    hoere('partial', (ev) => {
      const p = ev && ev.payload;
      if (status.state === 'recording' && p && typeof p === 'object') zeigeMitschrift(p.text ? String(p.text) : '', p.cut === true);
    });
    hoere('download', aufDownload);
    hoere('refresh', () => {
      if (lauschZiel) lauschenBeenden();
      lade();
    });
    lade();
  }

  // ---------- browser imitation of the core ----------

  function erzeugeMock() {
    const param = new URLSearchParams(location.search);
    const leer = param.get('leer') === '1';
    let fehlerOffen = param.get('fehler') === '1';

    const ORDNER = 'C:\\Users\\Lena\\AppData\\Roaming\\Voxtrellis\\models';
    const CACHE = 'C:\\Users\\Lena\\.cache\\huggingface\\hub\\models--beispiel--whisper-small-de-gguf\\snapshots\\4f2a9c1e';
    const VEVO = 'parakeet-vevovivoz-q8_0.gguf';
    const ZWEITE = 'whisper-small-de-q5_1.gguf';
    const KATALOG_DATEI = {
      vevovivoz: { file: VEVO, name: 'Parakeet Vevovivoz' },
      canary: { file: 'canary-180m-flash-q8_0.gguf', name: 'Canary 180m Flash' },
    };
    const MODELL_DATEN = {
      [VEVO]: ['parakeet', 'tdt 0.6b', 850, 25],
      [ZWEITE]: ['whisper', 'small de', 1240, 8],
      'canary-180m-flash-q8_0.gguf': ['canary', '180m flash', 410, 4],
    };
    const TAGS = ['de-DE', 'en-US', 'fr-FR', 'es-ES', 'it-IT', 'nl-NL', 'pt-PT', 'pl-PL', 'tr-TR', 'ru-RU', 'uk-UA',
      'ja-JP', 'sv-SE', 'da-DK', 'fi-FI', 'cs-CZ', 'sk-SK', 'hu-HU', 'ro-RO', 'bg-BG', 'hr-HR', 'el-GR', 'et-EE', 'lv-LV', 'lt-LT'];
    const TASTEN = {
      ControlLeft: ['Strg links', 'ctrl_left'], ControlRight: ['Strg rechts', 'ctrl_right'],
      MetaLeft: ['Win links', 'super_left'], MetaRight: ['Win rechts', 'super_right'],
      AltLeft: ['Alt links', 'alt_left'], AltRight: ['Alt Gr', 'alt_right'],
      ShiftLeft: ['Umschalt links', 'shift_left'], ShiftRight: ['Umschalt rechts', 'shift_right'],
      Space: ['Leertaste', 'space'], Escape: ['Esc', 'escape'], Enter: ['Eingabe', 'enter'], Tab: ['Tab', 'tab'],
      Backspace: ['Rück', 'backspace'], CapsLock: ['Feststell', 'caps_lock'],
    };
    const SAETZE = [
      'Bitte schick mir die Unterlagen bis Freitag, dann kann ich sie am Wochenende durchsehen.',
      'Das Treffen verschieben wir auf Dienstag um zehn Uhr im großen Besprechungsraum.',
      'Danke für die schnelle Antwort, das hilft mir sehr weiter.',
    ];
    const FEHLER_DOWNLOAD = 'Der Download ist fehlgeschlagen. Prüfe die Internetverbindung und versuch es nochmal.';
    const geoeffnet = Date.now();
    const vorMin = (min) => geoeffnet - min * 60000;

    const zustand = {
      version: '0.1.0',
      settings: {
        model: leer ? '' : ORDNER + '\\' + VEVO, device: 'cpu', threads: 0, language: 'de',
        hotkey: 'ctrl_left+super_left', cancel_key: 'escape', mode: 'ptt', microphone: '', paste_method: 'ctrl_v',
        restore_clipboard: true, trailing_space: true, sounds: false, overlay: true, live_preview: true,
        history_limit: 50, autostart: false, start_hidden: false,
        replacements: [{ from: 'Voks Trellis', to: 'Voxtrellis' }, { from: 'neue Zeile', to: '\n' }],
        vocabulary: ['Ableton', 'DaVinci Resolve', 'Sennheiser', 'Behringer'],
      },
      status: { state: 'idle', message: '' },
      models: leer ? [] : [
        { path: ORDNER + '\\' + VEVO, name: 'Parakeet Vevovivoz', file: VEVO, size_mb: 705.3, source: 'Modellordner' },
        { path: CACHE + '\\' + ZWEITE, name: 'Whisper Small De', file: ZWEITE, size_mb: 181.6, source: 'HuggingFace-Cache' },
      ],
      devices: [
        { name: 'cpu', kind: 'cpu', description: 'Prozessor, 16 Threads' },
        { name: 'vulkan0', kind: 'gpu', description: 'Grafikkarte über Vulkan' },
      ],
      microphones: ['Mikrofon (USB Audio Device)', 'Headset (Jabra Evolve2 65)', 'Mikrofonarray (Realtek Audio)'],
      engine: null,
      engine_error: leer ? 'Kein Modell gefunden. Lege eine .gguf-Datei in den Modellordner.' : null,
      history: leer ? [] : [
        { id: vorMin(4), text: 'Kannst du mir bis morgen Bescheid geben, ob der Termin passt?', audio_ms: 4200, took_ms: 1310, model: 'Parakeet Vevovivoz' },
        { id: vorMin(52), text: 'Die Rechnung ist bezahlt, die Quittung hängt an.', audio_ms: 3100, took_ms: 1020, model: 'Parakeet Vevovivoz' },
        { id: vorMin(26 * 60), text: 'Wir sehen uns nächste Woche in Hamburg, ich bringe die Entwürfe mit.', audio_ms: 75000, took_ms: 21400, model: 'Whisper Small De' },
        { id: vorMin(3 * 24 * 60), text: 'Notiz: Mikrofonpegel im Studio prüfen und das Kabel tauschen.', audio_ms: 7400, took_ms: 2600, model: 'Parakeet Vevovivoz' },
      ],
      hotkey_labels: ['Strg links', 'Win links'],
      cancel_labels: ['Esc'],
      models_dir: ORDNER,
      catalog: [
        { id: 'vevovivoz', name: 'Parakeet Vevovivoz', note: 'Deutsch. Beste Wahl für deutsche Diktate.', size_mb: 705, license: 'CC BY 4.0', source: 'vevovivoz/parakeet-vevovivoz-gguf', installed: false },
        { id: 'canary', name: 'Canary 180M Flash', note: 'Deutsch, Englisch, Französisch, Spanisch. Klein und schnell.', size_mb: 198, license: 'CC BY 4.0', source: 'vevovivoz/canary-180m-flash-gguf', installed: false },
      ],
      download: null,
    };

    const hoerer = new Map();
    let ladeTimer = null, pegelTimer = null, downloadTimer = null, fang = null;
    let aufnahmeSeit = 0, satzNr = 0;

    function engineVon(pfad) {
      const m = zustand.models.find((x) => x.path === pfad);
      if (!m) return null;
      const [arch, variant, ms, n] = MODELL_DATEN[m.file] || ['unbekannt', '', 900, 1];
      const gpu = zustand.settings.device === 'gpu';
      return {
        model_path: m.path, arch, variant, backend: gpu ? 'vulkan' : 'cpu', device: zustand.settings.device,
        languages: TAGS.slice(0, n), language_detect: n > 4, load_ms: gpu ? ms * 3 : ms,
      };
    }
    zustand.engine = engineVon(zustand.settings.model);

    const tief = (x) => JSON.parse(JSON.stringify(x));
    function kopie() {
      const c = tief(zustand);
      c.catalog.forEach((e) => { e.installed = c.models.some((m) => m.file === KATALOG_DATEI[e.id].file); });
      return c;
    }

    function sende(name, payload) {
      (hoerer.get(name) || []).slice().forEach((h) => {
        try {
          h({ event: name, payload });
        } catch (e) {
          console.error(e);
        }
      });
    }

    function setzeStatus(state, message) {
      zustand.status = { state, message: message || '' };
      sende('status', { state, message: message || '' });
    }

    function ladeModell() {
      clearTimeout(ladeTimer);
      zustand.engine = null;
      zustand.engine_error = null;
      setzeStatus('loading');
      ladeTimer = setTimeout(() => {
        ladeTimer = null;
        zustand.engine = engineVon(zustand.settings.model);
        if (!zustand.engine) {
          zustand.engine_error = 'Die Modelldatei wurde nicht gefunden.';
          setzeStatus('error', zustand.engine_error);
        } else setzeStatus('idle');
        sende('refresh', null);
      }, 1100);
    }

    function fangBeenden() {
      if (!fang) return;
      window.removeEventListener('keydown', fang.runter, true);
      window.removeEventListener('keyup', fang.hoch, true);
      fang = null;
    }

    function fangeKuerzel(ziel) {
      fangBeenden();
      const codes = [];
      const runter = (ev) => {
        ev.preventDefault();
        ev.stopImmediatePropagation();
        if (!codes.includes(ev.code)) codes.push(ev.code);
      };
      const hoch = (ev) => {
        if (!codes.length) return;
        ev.preventDefault();
        ev.stopImmediatePropagation();
        fangBeenden();
        const tasten = codes.map((c) => TASTEN[c] || [c.replace(/^(Key|Digit)/, ''), c.replace(/^(Key|Digit)/, '').toLowerCase()]);
        const text = tasten.map((t) => t[1]).join('+');
        const labels = tasten.map((t) => t[0]);
        if (ziel === 'cancel_key') {
          zustand.settings.cancel_key = text;
          zustand.cancel_labels = labels;
        } else {
          zustand.settings.hotkey = text;
          zustand.hotkey_labels = labels;
        }
        sende('refresh', null);
      };
      fang = { runter, hoch };
      window.addEventListener('keydown', runter, true);
      window.addEventListener('keyup', hoch, true);
    }

    function starteAufnahme() {
      if (!zustand.engine) {
        setzeStatus('error', 'Kein Modell geladen. Wähl unter Modelle eines aus.');
        return;
      }
      aufnahmeSeit = Date.now();
      setzeStatus('recording');
      let t = 0;
      pegelTimer = setInterval(() => {
        t += 0.033;
        const silbe = Math.max(0, Math.sin(7.3 * t)) * (0.55 + 0.45 * Math.sin(1.7 * t));
        const atem = Math.sin(0.9 * t) > -0.6 ? 1 : 0.06;
        let level = 0.015 + 0.36 * silbe * atem * (0.7 + Math.random() * 0.5);
        if (Math.random() < 0.012) level = 0.78 + Math.random() * 0.22;
        sende('level', Math.min(1, level));
      }, 33);
    }

    function beendeAufnahme() {
      clearInterval(pegelTimer);
      pegelTimer = null;
      const audio = Math.max(600, Math.round(Date.now() - aufnahmeSeit));
      const took = Math.round(audio / (2.8 + Math.random()));
      setzeStatus('transcribing');
      setTimeout(() => {
        const text = SAETZE[satzNr++ % SAETZE.length];
        const geladen = zustand.engine && zustand.models.find((m) => m.path === zustand.engine.model_path);
        zustand.history.unshift({ id: Date.now(), text, audio_ms: audio, took_ms: took, model: geladen ? geladen.name : '' });
        zustand.history = zustand.history.slice(0, zustand.settings.history_limit);
        const feld = document.activeElement;
        if (feld && feld.id === 'probefeld' && zustand.settings.paste_method !== 'none') {
          const einfuegen = text + (zustand.settings.trailing_space ? ' ' : '');
          feld.setRangeText(einfuegen, feld.selectionStart, feld.selectionEnd, 'end');
        }
        setzeStatus('idle');
        sende('refresh', null);
      }, Math.min(2400, Math.max(700, took)));
    }

    function starteDownload(id) {
      const eintrag = zustand.catalog.find((e) => e.id === id);
      if (!eintrag) throw 'Dieses Modell kennt Voxtrellis nicht.';
      if (zustand.download && zustand.download.state === 'running') {
        throw 'Es lädt schon ein Modell. Warte, bis es fertig ist, oder brich es ab.';
      }
      let schritt = 0;
      const stand = (state, message) => ({
        id, done_mb: Math.round(eintrag.size_mb * schritt / 12), total_mb: eintrag.size_mb, state, message: message || '',
      });
      zustand.download = stand('running');
      downloadTimer = setInterval(() => {
        schritt += 1;
        if (fehlerOffen && schritt === 5) {
          fehlerOffen = false;
          clearInterval(downloadTimer);
          zustand.download = stand('error', FEHLER_DOWNLOAD);
          sende('download', tief(zustand.download));
          return;
        }
        if (schritt < 12) {
          zustand.download = stand('running');
          sende('download', tief(zustand.download));
          return;
        }
        clearInterval(downloadTimer);
        zustand.download = null;
        sende('download', stand('done'));
        const datei = KATALOG_DATEI[id];
        const pfad = ORDNER + '\\' + datei.file;
        if (!zustand.models.some((m) => m.file === datei.file)) {
          zustand.models.push({ path: pfad, name: datei.name, file: datei.file, size_mb: eintrag.size_mb, source: 'Modellordner' });
        }
        if (!zustand.engine) {
          zustand.settings.model = pfad;
          ladeModell();
        }
        sende('refresh', null);
      }, 500);
      return kopie();
    }

    function speichereEinstellungen(s) {
      if (!s || typeof s !== 'object' || Array.isArray(s)) throw 'Ungültige Einstellungen.';
      if (!Number.isInteger(s.threads) || s.threads < 0) throw 'Threads muss eine ganze Zahl ab 0 sein.';
      if (!Number.isInteger(s.history_limit) || s.history_limit < 0 || s.history_limit > 500) {
        throw 'Der Verlauf fasst 0 bis 500 Einträge.';
      }
      const alt = zustand.settings;
      zustand.settings = tief(s);
      zustand.history = zustand.history.slice(0, s.history_limit);
      if (alt.model !== s.model || alt.device !== s.device) ladeModell();
      return kopie();
    }

    const befehle = {
      get_state: () => kopie(),
      save_settings: (a) => speichereEinstellungen(a.settings),
      capture_hotkey: (a) => { fangeKuerzel(a.target); return null; },
      cancel_capture: () => { fangBeenden(); return null; },
      toggle_record: () => {
        const st = zustand.status.state;
        if (st === 'idle' || st === 'error') starteAufnahme();
        else if (st === 'recording') beendeAufnahme();
        return null;
      },
      copy_text: (a) => {
        if (navigator.clipboard) navigator.clipboard.writeText(String(a.text)).catch(() => {});
        return null;
      },
      delete_history: (a) => {
        zustand.history = zustand.history.filter((e) => e.id !== a.id);
        return kopie();
      },
      clear_history: () => {
        zustand.history = [];
        return kopie();
      },
      open_models_dir: () => { console.log('[Vorschau] Modellordner:', ORDNER); return null; },
      download_model: (a) => starteDownload(a.id),
      cancel_download: () => {
        clearInterval(downloadTimer);
        const war = zustand.download;
        zustand.download = null;
        if (war && war.state === 'running') sende('download', Object.assign({}, war, { state: 'cancelled', message: '' }));
        return kopie();
      },
      quit_app: () => { console.log('[Vorschau] Voxtrellis beenden'); return null; },
    };

    return {
      invoke(name, args) {
        if (!Object.prototype.hasOwnProperty.call(befehle, name)) return Promise.reject('Unbekannter Befehl: ' + name);
        try {
          return Promise.resolve(befehle[name](args || {}));
        } catch (e) {
          return Promise.reject(e);
        }
      },
      listen(name, handler) {
        if (!hoerer.has(name)) hoerer.set(name, []);
        hoerer.get(name).push(handler);
        return Promise.resolve(() => {
          const l = hoerer.get(name);
          const i = l.indexOf(handler);
          if (i >= 0) l.splice(i, 1);
        });
      },
    };
  }

  start();
})();
