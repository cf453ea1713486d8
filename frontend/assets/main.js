import { hasBridge, invoke } from "/assets/ipc.js";

const status = document.getElementById("status");

async function showVersion() {
  if (!hasBridge()) {
    status.textContent = "Running without the desktop shell.";
    return;
  }
  try {
    const version = await invoke("plugin:app|version");
    status.textContent = `Version ${version}`;
  } catch (error) {
    status.textContent = String(error);
  }
}

async function showContributors() {
  const list = document.getElementById("contributors");
  try {
    const response = await fetch("/contributors.json");
    const data = await response.json();
    for (const person of data.contributors) {
      const item = document.createElement("li");
      item.textContent = `${person.name} (${person.recorded_at})`;
      list.append(item);
    }
  } catch (error) {
    list.textContent = "The supporters list could not be read.";
  }
}

showVersion();
showContributors();
