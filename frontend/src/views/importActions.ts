// The toolbar's two imports. The import run reports through these hooks: it
// sets importing once the user has chosen what to import, a progress line
// before each file, and clears both when it ends, also on failure.
export { alreadyImportedText, importFiles, importFolder, type ImportRun } from '../import/importRun';
