// Bootstrap: each window reads its label and mounts the view it needs.
const app = document.getElementById('app');
if (app) app.textContent = 'Tavrell · Carnet de légion';
