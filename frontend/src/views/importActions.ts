// The toolbar's two imports, run by ../import/importRun (which reports its
// state and progress through the ImportRun it is given).
export { alreadyImportedText, importFiles, importFolder, type ImportRun } from '../import/importRun';
