// Svelte compiler options for the page; TypeScript in components is handled by the compiler itself.
export default {};
