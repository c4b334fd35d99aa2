// The application module. Start order: stream iteration, the desktop bridge, platform marking,
// storage migration, then the first render into `root`.
import { addStreamIteration } from "./classic/stream-iteration.js";
import { createRoot } from "react-dom/client";
import { installDesktopBridge } from "./desktop/bridge";
import { markPlatform } from "./shell/platform";
import { migrateStorage } from "./shell/storage";
import { startShell } from "./shell/start";
import { App } from "./shell/App";
import "./shell/shell.css";
import "./viewer/viewer.css";
import "./marks/marks.css";
// The PDF tool workers are built with the page (the tools' dialogs start them).
import "./pdfTools/startWorker";

addStreamIteration(window);
installDesktopBridge();
markPlatform();
migrateStorage();

if (import.meta.env.MODE === "e2e") await import("./testing/e2eHooks");

const root = document.getElementById("root");
if (root) createRoot(root).render(<App />);
startShell();
