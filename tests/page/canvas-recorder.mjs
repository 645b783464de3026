// A stand-in for a 2D context that logs every call and every property set,
// as [name, ...arguments] and ['set', name, value].
export function recorder(log) {
  const state = {};
  return new Proxy(state, {
    get(target, key) {
      if (key in target) return target[key];
      return (...args) => log.push([key, ...args]);
    },
    set(target, key, value) {
      log.push(['set', key, value]);
      target[key] = value;
      return true;
    },
  });
}
