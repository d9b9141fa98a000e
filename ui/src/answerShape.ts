/**
 * Small checks of a command answer's shape. The shell hands over whatever
 * JSON the back end sent; where a wrong record would do harm (a list that
 * breaks its view, an action aimed at a job that is not one) the answer is
 * checked before the interface takes it, and a wrong one fails as a command
 * failure with the place and the reason.
 *
 * A shape's type parameter is invariant, so the compiler holds every check to
 * the record type it claims: a missing field, one too many, or a nullable
 * field checked as never null is a type error.
 */
export interface Shape<T> {
  /** The problem with the value at `at`, or null when it has this shape. */
  (value: unknown, at: string): string | null;
  readonly type?: (value: T) => T;
}

function shape<T>(check: (value: unknown, at: string) => string | null): Shape<T> {
  return check as Shape<T>;
}

export const text: Shape<string> = shape((value, at) => (typeof value === 'string' ? null : `${at} 不是文本`));

export const number: Shape<number> = shape((value, at) =>
  typeof value === 'number' && Number.isFinite(value) ? null : `${at} 不是数字`,
);

export const boolean: Shape<boolean> = shape((value, at) => (typeof value === 'boolean' ? null : `${at} 不是布尔值`));

/** Anything at all, for the fields the interface only passes on or shows as JSON. */
export const anything: Shape<unknown> = shape(() => null);

export function oneOf<T extends string>(values: readonly T[]): Shape<T> {
  return shape((value, at) => (values.includes(value as T) ? null : `${at} 不是可识别的取值`));
}

export function nullable<T>(inner: Shape<T>): Shape<T | null> {
  return shape((value, at) => (value === null ? null : inner(value, at)));
}

export function list<T>(item: Shape<T>): Shape<T[]> {
  return shape((value, at) => {
    if (!Array.isArray(value)) return `${at} 不是列表`;
    for (let index = 0; index < value.length; index += 1) {
      const problem = item(value[index], `${at}[${index}]`);
      if (problem !== null) return problem;
    }
    return null;
  });
}

/** An object with these fields; keys the interface does not know are left alone. */
export function record<T extends object>(fields: { [K in keyof Required<T>]: Shape<T[K]> }): Shape<T> {
  const entries = Object.entries(fields) as [string, Shape<unknown>][];
  return shape((value, at) => {
    if (typeof value !== 'object' || value === null || Array.isArray(value)) return `${at} 不是对象`;
    const object = value as Record<string, unknown>;
    for (const [key, check] of entries) {
      const problem = check(object[key], `${at}.${key}`);
      if (problem !== null) return problem;
    }
    return null;
  });
}

/** The text shown when a command's answer lacks the shape the interface needs. */
export function wrongAnswerMessage(command: string, problem: string): string {
  return `后端返回的数据格式不正确（${command}）：${problem}。`;
}
