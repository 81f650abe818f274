import { render } from 'preact';
import './styles/app.css';
import { exposeHandle } from './testHandle';
import { WorkspaceShell } from './views/WorkspaceShell';

exposeHandle();
const root = document.getElementById('root');
if (root) render(<WorkspaceShell />, root);
