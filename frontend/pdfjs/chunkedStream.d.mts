// The class is built from the worker's own Stream and MissingDataException.
export function makeChunkedStream(Stream: unknown, MissingDataException: unknown): any;
