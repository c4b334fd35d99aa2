// What the open recognition dialog shows, for the test build's hooks.
export const ocrDialogShown: { open: boolean; running: boolean; message: string | null } = { open: false, running: false, message: null };
