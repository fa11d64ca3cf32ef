// The stand-in UI: shows what the launcher injected, calls the launcher's commands, and makes
// one zome call on the app's cell the way the packaged UI does: app info from the conductor's
// app interface, the call signed by the launcher, the signed call sent to the conductor.

import { AppInterface, SIGNED_FIELDS, firstCell, unsignedCall } from './conductor.js';

const env = window.__QM_LAUNCHER_ENV__;
const invoke = window.__QM_INVOKE__;

function show(id, value) {
  document.getElementById(id).textContent = value === undefined ? 'not given' : String(value);
}

function showEnvironment() {
  const given = env !== null && typeof env === 'object';
  show('app-interface-port', given ? env.APP_INTERFACE_PORT : undefined);
  show('admin-interface-port', given ? env.ADMIN_INTERFACE_PORT : undefined);
  show('installed-app-id', given ? env.INSTALLED_APP_ID : undefined);
  document.getElementById('env-status').textContent =
    given && env.APP_INTERFACE_PORT !== undefined
      ? 'App interface at ws://127.0.0.1:' + env.APP_INTERFACE_PORT
      : 'The launcher gave no environment.';
}

// Calls one command and shows its answer, or the text it was refused with.
async function call(command, args) {
  const answer = document.getElementById('answer');
  answer.classList.remove('refused');
  answer.textContent = command + ' …';
  if (typeof invoke !== 'function') {
    answer.classList.add('refused');
    answer.textContent = command + ' refused: no command bridge on this page';
    return;
  }
  try {
    const value = await invoke(command, args);
    answer.textContent = command + ' answered: ' + JSON.stringify(value);
  } catch (e) {
    answer.classList.add('refused');
    answer.textContent = command + ' refused: ' + String(e);
  }
}

function argumentsOf(text) {
  return text.trim() === '' ? {} : JSON.parse(text);
}

function wireCommands() {
  for (const button of document.querySelectorAll('button[data-command]')) {
    button.addEventListener('click', () => call(button.dataset.command, argumentsOf(button.dataset.args || '')));
  }
  document.getElementById('invoke-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const name = document.getElementById('command-name').value.trim();
    let args;
    try {
      args = argumentsOf(document.getElementById('command-args').value);
    } catch (e) {
      const answer = document.getElementById('answer');
      answer.classList.add('refused');
      answer.textContent = 'arguments are not JSON: ' + e.message;
      return;
    }
    call(name, args);
  });
}

const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

// Ends with the outcome in document.body.dataset.zomeCall: "called", "failed" or "skipped".
async function callTheConductor() {
  const status = document.getElementById('conductor-status');
  const outcome = (state, text) => {
    status.textContent = text;
    document.body.dataset.zomeCall = state;
  };
  if (env === null || typeof env !== 'object' || env.APP_INTERFACE_PORT === undefined) {
    outcome('skipped', 'No app interface to connect to.');
    return;
  }
  let appInterface;
  try {
    status.textContent = 'Connecting to ws://127.0.0.1:' + env.APP_INTERFACE_PORT + ' …';
    appInterface = await AppInterface.connect(env.APP_INTERFACE_PORT);
    const info = await appInterface.appInfo(env.INSTALLED_APP_ID);
    if (info === null) throw new Error('the app ' + env.INSTALLED_APP_ID + ' is not installed');
    const cellId = firstCell(info);
    show('cell-id', 'DNA ' + hex(cellId[0]) + ', agent ' + hex(cellId[1]));
    if (typeof invoke !== 'function') throw new Error('no command bridge on this page');
    const signed = await invoke('sign_zome_call', { zomeCallUnsigned: unsignedCall(cellId, 'vintor', 'whoami', null) });
    const fields = Object.keys(signed);
    show('signed-fields', fields.join(', '));
    if (fields.join() !== SIGNED_FIELDS.join()) throw new Error('the signed call has the fields ' + fields.join(', '));
    const result = await appInterface.callZome(signed);
    show('zome-call-result', 'answered ' + hex(result));
    outcome('called', 'The conductor took the signed zome call.');
  } catch (e) {
    outcome('failed', 'Zome call failed: ' + (e && e.message !== undefined ? e.message : String(e)));
  } finally {
    if (appInterface) appInterface.close();
  }
}

showEnvironment();
wireCommands();
document.body.dataset.ready = 'true';
callTheConductor();
