/** The smallest and largest limit of a video job's automatic synchronisation, in minutes; 0 means none. */
export const SYNC_LIMIT_MIN_MINUTES = 5;
export const SYNC_LIMIT_MAX_MINUTES = 1440;

export const SYNC_LIMIT_RANGE_MESSAGE = `请输入 ${SYNC_LIMIT_MIN_MINUTES} 到 ${SYNC_LIMIT_MAX_MINUTES} 之间的整数分钟数；不限制请勾选“不限制”。`;

/**
 * Whether the minutes field holds a limit the settings accept. The field
 * gives a number once something numeric is typed and "" while it is empty.
 */
export function isSyncLimitValid(value: unknown): boolean {
  return (
    typeof value === 'number' &&
    Number.isInteger(value) &&
    value >= SYNC_LIMIT_MIN_MINUTES &&
    value <= SYNC_LIMIT_MAX_MINUTES
  );
}
