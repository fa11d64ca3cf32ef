// Runs in the test window: records what it sees and reports it through a command.
(async () => {
  const invoke = window.__QM_INVOKE__;
  const report = {
    env: window.__TEST_ENV__,
    order: window.__ORDER__,
    invokeType: typeof invoke,
    charset: document.characterSet,
    title: document.title,
  };
  const settle = async (cmd, args) => {
    try {
      return { ok: await invoke(cmd, args) };
    } catch (e) {
      return { err: e, type: typeof e };
    }
  };
  report.echo = await settle('echo', { z: 1, a: [1, 2], s: 'ü' });
  const ordered = await settle('ordered');
  report.orderedKeys = ordered.ok ? Object.keys(ordered.ok) : ordered;
  report.async = await settle('async_add', { a: 2, b: 40 });
  report.fail = await settle('fail', {});
  report.unknown = await settle('nope');
  report.missingArg = await settle('needs_arg', {});
  report.wrongArg = await settle('needs_arg', { profile: 5 });
  report.silent = await settle('silent', {});
  const data = await fetch('sub/data.json');
  report.jsonType = data.headers.get('content-type');
  report.json = await data.json();
  // Served from a compressed packed form, and from one kept as it is.
  report.repeat = await (await fetch('sub/repeat.txt')).text();
  report.blob = Array.from(new Uint8Array(await (await fetch('blob.bin')).arrayBuffer()));
  try {
    await fetch('missing.txt');
    report.missing = 'found';
  } catch (e) {
    report.missing = 'error';
  }
  await invoke('report', report);
})();
