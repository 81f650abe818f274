import { render } from 'preact';
import './styles/app.css';
import { askRememberedProjectLists } from './stores/projectStore';
import { exposeHandle } from './testHandle';
import { WorkspaceShell } from './views/WorkspaceShell';

askRememberedProjectLists();
exposeHandle();
const root = document.getElementById('root');
if (root) render(<WorkspaceShell />, root);
