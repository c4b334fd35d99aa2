export function addStreamIteration(scope: unknown): void;
