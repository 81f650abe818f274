// The stores and the export module loaded together, fresh for each test.
export { projectStore } from '../src/stores/projectStore';
export { disciplineStore } from '../src/stores/disciplineStore';
export { settingsStore } from '../src/stores/settingsStore';
export { exportAllPackages, exportComputedPackage, exportCurrentPackage } from '../src/export/packageExport';
export { classificationStore } from '../src/stores/classificationStore';
export { sectionStore } from '../src/stores/sectionStore';
export { documentStore } from '../src/stores/documentStore';
export { openEntry } from '../src/views/packages/openEntry';
