// The unit tests run pdf.js's modern build in Node, as the window runs it in
// WebKitGTK. That build uses what the window's engine has and this Node has
// not yet got: added here from core-js, for every test file (vitest.config.ts).
import 'core-js/actual/math/sum-precise.js';
