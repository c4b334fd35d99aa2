// The application: the language provider around the document workspace.
import { LanguageProvider } from "../i18n/LanguageProvider";
import { WorkspaceView } from "../workspace/WorkspaceView";
import { workspace } from "../workspace/workspace";

export function App() {
  return (
    <LanguageProvider>
      <WorkspaceView workspace={workspace} />
    </LanguageProvider>
  );
}
