/**
 * What comes within about a second of the first item is handed over as one
 * batch, so that a burst (thirty jobs ending together, a service gone away
 * stopping every video at once) is heard as one sentence that counts it.
 */
export const BURST_GATHER_MS = 1_000;

/** Returns the function that adds an item to the current batch; `handOver` gets each batch once. */
export function burstGathering<T>(handOver: (items: T[]) => void): (item: T) => void {
  let gathered: T[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  return (item: T) => {
    gathered.push(item);
    timer ??= setTimeout(() => {
      timer = null;
      const items = gathered;
      gathered = [];
      handOver(items);
    }, BURST_GATHER_MS);
  };
}
