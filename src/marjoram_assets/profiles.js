// The "Change Profile" page: shows the active profile, lists the existing ones, and restarts the
// program into a chosen or a new profile through the launcher's commands.
//
// A refused command is left unhandled on purpose: the page stays as it is and no restart follows.

(function () {
  'use strict';

  const invoke = window.__QM_INVOKE__;
  const DUPLICATE_NAME = 'A profile with this name already exists.';

  async function start() {
    const currentProfile = document.getElementById('current-profile');
    const selector = document.getElementById('profile-selector');
    const restartButton = document.getElementById('restart-button');
    const form = document.getElementById('create-and-restart-form');
    const nameInput = document.getElementById('new-profile-input');
    const seedInput = document.getElementById('new-profile-seed-input');

    // The form never leaves the page, not even before the list has come.
    form.addEventListener('submit', (event) => event.preventDefault());

    const activeProfile = await invoke('get_active_profile');
    // Names are shown as text: a name may hold markup characters.
    currentProfile.textContent = String(activeProfile);
    currentProfile.classList.add('profile-name');

    const profiles = await invoke('get_existing_profiles');
    console.log('all profiles: ', profiles);
    for (const name of profiles) {
      selector.appendChild(new Option(String(name), String(name)));
    }

    // Attached only now: until both answers are in, a click or a submission does nothing.
    restartButton.addEventListener('click', async () => {
      await invoke('set_active_profile', { profile: selector.value });
      await invoke('restart');
    });

    nameInput.addEventListener('input', () => {
      nameInput.setCustomValidity(profiles.includes(nameInput.value) ? DUPLICATE_NAME : '');
    });

    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      const profile = nameInput.value;
      await invoke('set_active_profile', { profile });
      await invoke('set_profile_network_seed', { profile, networkSeed: seedInput.value });
      await invoke('restart');
    });
  }

  document.addEventListener('DOMContentLoaded', start);
})();
