// A value that components follow with `$store` (Svelte's store contract).
export interface ValueStore<T> {
  subscribe(listener: (value: T) => void): () => void;
  set(value: T): void;
  get(): T;
}

export function valueStore<T>(initial: T): ValueStore<T> {
  let value = initial;
  const listeners = new Set<(value: T) => void>();
  return {
    subscribe(listener) {
      listeners.add(listener);
      listener(value);
      return () => listeners.delete(listener);
    },
    set(next) {
      value = next;
      for (const l of listeners) l(value);
    },
    get: () => value,
  };
}
