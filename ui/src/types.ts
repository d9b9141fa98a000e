/**
 * The JSON records that travel between the back end and the interface are
 * generated into records.ts from the back end's own descriptions; this module
 * re-exports them with the interface's own names beside them.
 */

import type { GenerationOutputType, GenerationStatus } from './records';

export * from './records';

export type GalleryOutputType = GenerationOutputType;
export type GalleryType = 'all' | GenerationOutputType;

export const TERMINAL_STATUSES: readonly GenerationStatus[] = ['succeeded', 'failed', 'cancelled'];
