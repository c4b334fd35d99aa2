// The shell's first screen. The document workspace is not part of this build yet, so it shows
// the product name and nothing that pretends to work.
export function App() {
  return (
    <main className="shell">
      <header className="welcome-head" data-tarvik-drag-region="deep">
        <h1>Tarvik</h1>
      </header>
      <p className="shell-note">The document workspace is not part of this build yet.</p>
    </main>
  );
}
