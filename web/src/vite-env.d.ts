/// <reference types="vite/client" />
interface ImportMetaEnv {
  readonly VITE_TARVIK_E2E?: string;
}
