import { render } from 'preact';
import './styles/app.css';
import { WorkspaceShell } from './views/WorkspaceShell';

const root = document.getElementById('root');
if (root) render(<WorkspaceShell />, root);
