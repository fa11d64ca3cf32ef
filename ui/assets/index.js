// The stand-in UI: shows what the launcher injected and calls the launcher's commands.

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

showEnvironment();
wireCommands();
document.body.dataset.ready = 'true';
