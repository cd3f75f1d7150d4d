// Assets the bundler hands over as their address.
declare module '*?url' {
  const url: string;
  export default url;
}
